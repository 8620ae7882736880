// A group's members: one opened by its name, and the names of all, only
// hard links (a soft or external link may lead out of the file).
#include "v73/read_links.h"

#include <cstring>

#include "v73/h5.h"

namespace mat::v73::rd {

namespace {

struct NameList {
    std::vector<std::string> *names;
    std::vector<uint64_t> *addresses;
    bool failed = false;
};

herr_t onLink(hid_t group, const char *name, const H5L_info_t *info, void *data)
{
    auto *list = static_cast<NameList *>(data);
    try {
        if (info->type == H5L_TYPE_HARD) {
            list->names->emplace_back(name);
            if (list->addresses != nullptr)
                list->addresses->push_back(linkAddress(group, *info));
        }
    } catch (...) {
        list->failed = true;  // out of memory: never let an exception into HDF5's frames
        return 1;
    }
    return 0;
}

}  // namespace

hid_t openMember(hid_t group, const char *name)
{
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr)
        return H5I_INVALID_HID;
    H5L_info_t info;
    if (H5Lget_info(group, name, &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_HARD)
        return H5I_INVALID_HID;
    return H5Oopen(group, name, H5P_DEFAULT);
}

bool linkNames(hid_t group, std::vector<std::string> &names, std::vector<uint64_t> *addresses)
{
    names.clear();
    if (addresses != nullptr)
        addresses->clear();
    H5_index_t order = H5_INDEX_NAME;
    Handle gcpl(H5Gget_create_plist(group));
    unsigned flags = 0;
    if (gcpl.ok() && H5Pget_link_creation_order(gcpl.get(), &flags) >= 0 &&
        (flags & H5P_CRT_ORDER_TRACKED) != 0)
        order = H5_INDEX_CRT_ORDER;
    NameList list{&names, addresses};
    hsize_t idx = 0;
    if (H5Literate(group, order, H5_ITER_INC, &idx, onLink, &list) < 0 || list.failed) {
        if (order == H5_INDEX_NAME || list.failed)
            return false;
        // tracked but not indexed: name order
        names.clear();
        if (addresses != nullptr)
            addresses->clear();
        idx = 0;
        if (H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &idx, onLink, &list) < 0 || list.failed)
            return false;
    }
    return true;
}

}  // namespace mat::v73::rd
