/*
 * append.h - a growing array of plain items (the readers' lists of records).
 */
#ifndef FRAMEMAT_APPEND_H
#define FRAMEMAT_APPEND_H

#include <stddef.h>
#include <stdlib.h>

// Appends item to *items, an array of *count items with room for *room,
// growing it as needed; false when memory runs out.
template <typename T>
bool append(T **items, size_t *count, size_t *room, const T &item)
{
    if (*count == *room) {
        size_t more = *room < 1024 ? 1024 : *room * 2;
        T *grown = (T *)realloc(*items, more * sizeof(T));
        if (grown == NULL)
            return false;
        *items = grown;
        *room = more;
    }
    (*items)[(*count)++] = item;
    return true;
}

#endif
