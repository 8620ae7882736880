// Small helpers over HDF5's C API for the v7.3 reader and writer: an owning
// handle for any HDF5 identifier, the guard every entry point holds while it
// calls into the library (its automatic error printing off, so it never
// prints), and the object queries whose calls differ between HDF5 1.10 and
// 1.12 on (where objects are known by tokens rather than addresses).
#ifndef MATSUITE_V73_H5_H
#define MATSUITE_V73_H5_H

#include <hdf5.h>

#include <cstdint>
#include <mutex>
#include <utility>

namespace mat::v73 {

// Owns one identifier (file, group, dataset, attribute, type, space or
// property list) and releases it on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(hid_t id) : id_(id) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    ~Handle() { reset(); }
    void reset()
    {
        if (id_ >= 0)
            H5Idec_ref(id_);
        id_ = H5I_INVALID_HID;
    }
    hid_t get() const { return id_; }
    bool ok() const { return id_ >= 0; }

private:
    hid_t id_ = H5I_INVALID_HID;
};

// Held by each entry point for the length of its calls into HDF5: one caller
// at a time (a build of HDF5 without its own lock stays safe), and HDF5's
// automatic error printing off for the calling thread, the host's setting
// put back afterwards (an Octave gateway shares the library with Octave).
class Quiet {
public:
    Quiet() : lock_(mutex())
    {
        if (H5Eget_auto2(H5E_DEFAULT, &func_, &data_) < 0) {
            func_ = nullptr;
            data_ = nullptr;
        }
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~Quiet() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }
    Quiet(const Quiet &) = delete;
    Quiet &operator=(const Quiet &) = delete;

private:
    static std::recursive_mutex &mutex()
    {
        static std::recursive_mutex instance;
        return instance;
    }
    std::lock_guard<std::recursive_mutex> lock_;
    H5E_auto2_t func_ = nullptr;
    void *data_ = nullptr;
};

// The address of obj's object header in its file, which tells objects
// apart; false when HDF5 cannot give it.
inline bool objectAddress(hid_t obj, uint64_t &addr)
{
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    haddr_t at = 0;
    if (H5Oget_info3(obj, &info, H5O_INFO_BASIC) < 0 ||
        H5VLnative_token_to_addr(obj, info.token, &at) < 0)
        return false;
    addr = at;
#else
    H5O_info_t info;
    if (H5Oget_info2(obj, &info, H5O_INFO_BASIC) < 0)
        return false;
    addr = info.addr;
#endif
    return true;
}

// The object header address a hard link of the group loc leads to (all
// ones when HDF5 cannot give it).
inline uint64_t linkAddress(hid_t loc, const H5L_info_t &info)
{
#if H5_VERSION_GE(1, 12, 0)
    haddr_t at = HADDR_UNDEF;
    if (H5VLnative_token_to_addr(loc, info.u.token, &at) < 0)
        return ~uint64_t(0);
    return at;
#else
    (void)loc;
    return info.u.address;
#endif
}

// How many attributes obj has; false when HDF5 cannot tell.
inline bool attributeCount(hid_t obj, hsize_t &count)
{
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info3(obj, &info, H5O_INFO_NUM_ATTRS) < 0)
        return false;
#else
    H5O_info_t info;
    if (H5Oget_info2(obj, &info, H5O_INFO_NUM_ATTRS) < 0)
        return false;
#endif
    count = info.num_attrs;
    return true;
}

}  // namespace mat::v73

#endif
