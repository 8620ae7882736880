/*
 * mat.h - the MAT-file library of the platform layer (libmat).
 *
 * Writes Level 5 MAT files (little-endian), uncompressed or with every variable
 * zlib-compressed, Level 4 files (IEEE little-endian), and, where the library
 * is built with HDF5, v7.3 files (HDF5 in MATLAB's layout); reads Level 5 files in either byte order, uncompressed
 * or zlib-compressed, and v7.3 (HDF5) files
 * where the library is built with HDF5 (not in the Windows build, which
 * refuses them), and Level 4 (v4) files. The library is written against the
 * public mx* API of matrix.h only.
 *
 * Level 4 files: matrices in the IEEE little- or big-endian number format
 * (each matrix's type code names its own; VAX and Cray formats are refused).
 * A full numeric matrix reads as double whatever its storage type (double,
 * single, int32, int16, uint16, uint8), as MATLAB and Octave load it, complex
 * where it has an imaginary part; a text matrix reads as char, one character
 * per value; a sparse matrix as sparse double, real or complex, built from its
 * triplets as MATLAB's sparse() builds it (repeated positions summed, zeros
 * left out). A file without a Level 5 or v7.3 header is taken as Level 4 only
 * when its first matrix's header is consistent (a type code of the format, a
 * name length that fits, sizes that fit the file); anything else is refused.
 * Names listing and header-only reads read each matrix's header (and, for a
 * sparse one, the two values of its shape) and skip the values.
 *
 * v7.3 files: the variables are the root group's members in the order of
 * creation where the file records it, else in name order. Every class MATLAB
 * writes there is read; a function handle reads as a 1-by-1 array of class
 * function_handle, and an object whose data lies in the file's subsystem
 * (MCOS: string, datetime, classdef objects) as an array of its class and
 * dimensions without fields. A struct's field names are its MATLAB_fields
 * attribute, or the dataset that attribute refers to (MATLAB's form for
 * structs of many fields); a field that MATLAB_fields names and the struct's
 * group has no member for is kept, in MATLAB_fields order, each of its values
 * an empty 0-by-0 double. The global flag (MATLAB_global) is reported by
 * matIsGlobalVariable.
 * A reference loop, a reference or link out of the file, or a malformed HDF5
 * structure is a failed read; HDF5's error printing is off during each call.
 * Reads are bounded: a dataset whose values would come from another file (an
 * external file list, whatever address it also claims, or a virtual layout),
 * whose storage holds fewer bytes than its dataspace declares (compact or
 * contiguous storage, or a chunk once its filters are undone; filters other
 * than deflate, shuffle and Fletcher-32 are refused), or whose chunks do not
 * fit its dataspace (a dataspace that is not simple, another rank, a chunk
 * larger than the dataset and 1 MiB) is a failed read. A variable takes at
 * most the larger of 64 MiB and 1032 times the file's size in memory (its
 * values, plus 128 bytes for each array it holds): one small dataset that a
 * cell or struct refers to again and again is copied for each reference, and
 * past that budget the variable is a failed read, so that no small file
 * becomes a large one in memory. (1032:1 is the most zlib inflates, so a
 * dataset read once never reaches the budget.)
 *
 * What reading gives: every numeric, logical, char, cell, struct and sparse
 * array as stored (numeric data stored in a narrower type converted to its
 * class). An old-style object is a struct with its class name set; a function
 * handle is an array of class function_handle (mxFUNCTION_CLASS, no fields,
 * the dimensions the file records; the workspace it refers to is not decoded);
 * an opaque object (string, datetime, table, containers.Map, a classdef
 * object: its contents lie in the file's subsystem data, which is not
 * decoded) is an array of its class name (mxOBJECT_CLASS, mxGetClassName
 * gives the name) without fields, of its recorded shape, from Level 5 and
 * v7.3 files alike. A Level 5 char array whose data holds no bytes, as
 * MATLAB writes a blank text field, reads as blanks of its recorded size. A
 * logical sparse matrix whose values are tagged as doubles but stored one
 * byte each, as MATLAB writes it, is logical sparse. A
 * struct whose field names repeat is read whole: in field order, each later
 * repeat of NAME becomes NAME_k, k the smallest number from 1 up that gives a
 * name no field of the struct has (NAME cut at its end where the result would
 * pass 63 bytes), as MATLAB itself makes names unique; [a, a, a_1, a] reads
 * as [a, a_2, a_1, a_3]. Values stay with their fields.
 *
 * Limits, the same for writing and reading, so that whatever matPutVariable
 * accepts is read back: cells, structs and objects nested at most 512 deep
 * (the variable itself counted: {{1}} is 2 deep), at most 8192 dimensions,
 * at most 4096 fields per struct, names of at most 63 bytes. A file beyond
 * them is a failed read; an array beyond them is refused by matPutVariable.
 *
 * A MATFile is used by one thread at a time. The library never prints, exits
 * or aborts; failures are reported through results only.
 */
#ifndef MATLAB_MAT_H
#define MATLAB_MAT_H

#include <matrix.h>

/* On Windows the functions are imported from libmat.dll; libmat's own build
 * (MATSUITE_BUILDING_MAT) exports them. */
#if defined(_WIN32) && defined(MATSUITE_BUILDING_MAT)
#define MAT_API __declspec(dllexport)
#elif defined(_WIN32)
#define MAT_API __declspec(dllimport)
#elif defined(__GNUC__)
#define MAT_API __attribute__((visibility("default")))
#else
#define MAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MATFile_tag MATFile;

/* Opens a MAT file. mode "r" reads an existing regular file or block device
 * (NULL when it cannot be opened, is of another kind, such as a FIFO or a
 * socket, which fails at once rather than waiting for a writer, or is not a
 * MAT file of a form read here). mode "w" creates or replaces: the file
 * is written to a temporary file in the same directory and renamed over the
 * target at matClose, so a failed write leaves an earlier file untouched and no
 * temporary file behind; a target that is a symbolic link is followed (but see
 * below), and a target that exists but is not a regular file is written in
 * place. A FIFO is opened as any writer opens one: matOpen waits until a
 * reader has its other end open; a reader that goes away after that fails
 * the write that finds it gone, and the file (no SIGPIPE, no write waiting
 * on it). NULL on failure or for any other mode. The name is used as given.
 *
 * What the replacement means. The file written is a new file that takes the
 * earlier one's place in its folder, so:
 * - writing needs the right to write the folder (on POSIX systems also to
 *   read it, for its flush), not only the file: a file whose folder the writer
 *   cannot write is not rewritten, even when the file itself is writable; and a
 *   file the writer could not write to (read-only, denied) is refused as an
 *   ordinary open refuses it;
 * - a hard link to the earlier file keeps the earlier data;
 * - the new file gets the earlier one's permission bits (rwx for owner, group
 *   and others; not the set-user-ID, set-group-ID and sticky bits, nor ACLs or
 *   extended attributes: it has those any new file of the folder gets). On
 *   POSIX systems it also gets the earlier owner and group where the writer
 *   may give them (root); otherwise the writer owns it, with the earlier group
 *   where the writer may set that (a group the writer belongs to), else the
 *   group any new file of the writer's would have. That is not a failure.
 * - a symbolic link that lies in a sticky world-writable folder (such as /tmp)
 *   and that neither the writer nor the folder's owner owns is not followed:
 *   matOpen refuses the target, as Linux's fs.protected_symlinks refuses such
 *   a link to open(), whether that setting is on or not. Every link of a
 *   chain is looked at, and so is every link that is a folder on the way to
 *   the target, in its name or in a link's value (/tmp/dir/file.mat where
 *   /tmp/dir is a stranger's link): the kernel's rule itself looks only at a
 *   link that ends a name, but the writer creates and renames the file in
 *   the target's folder, which the rule then protects as any file.
 * Durability: at matClose the temporary file's data is flushed to the device
 * (fsync; FlushFileBuffers on Windows) before any name leads to it, then it is
 * renamed over the target and the folder is flushed (fsync of the folder; on
 * Windows the move is written through, MOVEFILE_WRITE_THROUGH), so that after
 * a power cut the target holds the earlier file or the complete new one. A
 * failed flush is a failed matClose: before the rename the earlier file stays;
 * when the folder's flush after the rename fails, the new file is in place but
 * may not survive a power cut, and matClose reports the failure. The
 * environment variable LIBMAT_NO_FLUSH, set to 1, skips both flushes: the
 * replacement is then atomic for the running system but not durable (after a
 * power cut the target may be empty or short on some file systems), for
 * scratch files. By default the flushes are made.
 *
 * A v7.3 (HDF5) file opened with "r" is read by libmat's helper program,
 * mat73read (installed in lib/matsuite/ beside the library, on Windows
 * mat73read.exe in bin/ beside the DLLs; matOpen fails for such a file
 * without it), so that HDF5 never parses a file in the caller's process. The
 * helper is a child process for the life of the handle: it gets the
 * descriptor matOpen opened (never the name), and may use at most 1 GiB of
 * memory beyond the budget of one variable given above, since it holds one
 * variable at a time. On Linux it gives up, before it reads a byte, the right
 * to open files, make sockets, run programs or start processes (a seccomp
 * filter), and its memory is its address space (not in the sanitizer
 * builds); on Windows it runs in a job object that caps its memory, lets it
 * start no process and ends it with the caller, and, where the system has
 * them, on a token that opens nothing (the user's and groups' SIDs
 * deny-only, no privileges, restricted to the NULL SID, low integrity: no
 * file, no device and so no socket can be opened; its libraries are loaded
 * under a token of the caller's access that it drops before it reads a byte)
 * and with the process mitigations against child processes and images from
 * remote or low-integrity places. Where the system lacks a part, the helper
 * runs with the others (the job object at least; Wine checks no token's
 * access and no job's process limit); a helper that ends before it says it
 * is confined, so before it has read a byte of the file, is started once
 * more with a step less (the token without the mitigations, then the job
 * object alone). What it sends back is checked as any
 * file's bytes are. A helper
 * that crashes, runs past its memory, or sends no reply for 60 s plus 1 s per
 * 4 MiB of the file (the environment variable LIBMAT_V73_TIME_LIMIT, in
 * seconds, sets that bound for tests) makes the call in progress a failed
 * read (brindlow: NULL with *num < 0; plendrum, plendrumInfo: NULL with *name
 * "", a variable whose name could not be read), as a bad variable does; the
 * next call on the handle starts a new helper on the same descriptor, which
 * goes on after the variables already handed out, so that a listing or the
 * variables after the failed one can still be had. After five helpers on one
 * handle every call fails (plendrum and plendrumInfo as at the end: NULL with
 * *name NULL). plendrumInfo's headers come from the helper in batches (one
 * header, then twice as many at each fetch, up to 1,024; the next batch is
 * read by the helper while one is handed out) and are handed out one per
 * call, as if fetched one at a time: when the helper fails during a batch of
 * more than one, one more helper (not counted among the five) fetches the
 * same headers again, and every later header of the handle, one at a time,
 * so that the failed read is that of the variable the helper failed on (for
 * a hang, after twice the time bound; a batch read ahead that hangs delays
 * the call that follows by the time bound). matClose ends the helper; none
 * is left behind, and the caller gets no signal from it.
 *
 * mode "wz" writes as "w" does (the same replace and failure rules), with
 * every variable compressed: one miCOMPRESSED element holding a zlib stream of
 * the variable's element, the form MATLAB writes by default ("-v7"). Data
 * whose bytes look random (evenly spread byte values, hardly a repeated
 * sequence) is kept in stored blocks, the rest deflated at zlib's default
 * level. A large variable is compressed in pieces of 1 MiB over several
 * threads, which the put starts and ends; the file is the same whatever their
 * number, which is the value of the environment variable LIBMAT_THREADS (1 to
 * 256) when set, otherwise the number of processors (the calling thread is
 * one of them). Beyond the caller's arrays, a put takes at most about 50 MiB,
 * plus the compressed variable when it must be complete before it is written
 * (a variable of up to 8 MiB, or a target that is not a regular file, such as
 * a pipe). The compressed element must also fit a byte count of 2^32 - 1.
 *
 * mode "w7.3" writes the HDF5-based form (MATLAB's "-v7.3"), with the same
 * replace and failure rules: a 512-byte user block holding the MAT header
 * (version 0x0200), then HDF5 in MATLAB's layout: MATLAB_class attributes,
 * dimensions reversed, complex data as a compound of real and imag, char as
 * UTF-16 units, empty arrays as their dimensions marked MATLAB_empty, sparse
 * matrices as groups of data, ir and jc, scalar structs as groups, cells and
 * struct arrays through object references into #refs#, the global flag as
 * MATLAB_global. No size limit beyond HDF5's; objects (class names set) are
 * refused. A target that is not a regular file (a pipe) gets the file built
 * in memory and copied at matClose. NULL in a build without HDF5.
 *
 * mode "w4" writes Level 4 (the "-v4" form), IEEE little-endian, with the same
 * replace and failure rules. It holds matrices of two dimensions, each side at
 * most 2^31 - 1: full numeric ones in their own storage type where Level 4 has
 * one (double, single, int32, int16, uint16, uint8), int8, uint32, int64 and
 * uint64 converted to double (int64 and uint64 values past 2^53 rounded to
 * the nearest double); logical as uint8 values 0 and 1; char as a text matrix
 * of doubles, one UTF-16 unit each (scipy and Octave read only units up to
 * 0xFF back); sparse double or logical matrices (real or complex) as their
 * triplets. Readers load every one of them as double (char as char, sparse
 * as sparse). Cells, structs, objects, more dimensions and complex char or
 * logical arrays are refused, and so is matPutStructBegin (which fails the
 * file as a refused put does). The form has no global flag:
 * matPutVariableAsGlobal writes a plain matrix. A later put of a name moves
 * the file's later matrices down over the earlier one and writes it last, so
 * a target that is not a regular file (a pipe) refuses a repeated name. */
MAT_API MATFile *matOpen(const char *filename, const char *mode);

/* Closes the file and releases the handle (also on failure). For mode "w" this
 * completes the write and the atomic replace. 0 on success, non-zero when the
 * file could not be completed (after any earlier write failure as well); then
 * no partial file remains. NULL gives a non-zero result. */
MAT_API int matClose(MATFile *mfp);

/* Writes the array as a variable named name (1 to 63 characters: a letter, then
 * letters, digits or underscores). The array stays owned by the caller and is
 * streamed to the file as it is (in mode "wz", through the compressor); it is
 * no longer used once the call returns. Returns 0 on success; non-zero for a bad name,
 * a NULL argument, a file not opened for writing, an array too large for the
 * form ("w", "wz": a byte count over 2^32 - 1) or content it cannot hold, or
 * an I/O error. After a non-zero result the file is failed: matClose removes
 * it and leaves any earlier file. A second variable of a name already written
 * to the file replaces the first, in every form, as MATLAB's save does: in
 * "w" and "wz" the earlier variable's bytes are removed at matClose, which
 * moves the variables written after it (a file without a repeated name is not
 * touched again). A target written in place (a pipe, a device) cannot take
 * back what it was given: there a repeated name returns non-zero and fails
 * the file. */
MAT_API int matPutVariable(MATFile *mfp, const char *name, const mxArray *pa);
/* As matPutVariable, with the variable flagged as global. */
MAT_API int matPutVariableAsGlobal(MATFile *mfp, const char *name, const mxArray *pa);

/* Writing one struct array variable element by element, so that a variable
 * larger than memory can be written: matPutStructBegin names the variable and
 * its fields, each matPutStructElement writes one element, matPutStructEnd
 * completes the variable. The variable is a column, N-by-1 with N the number
 * of elements written (0-by-1 when none was), with the fields in the order
 * given. The result is what matPutVariable of the whole array would give: in
 * "w" the same bytes, in "wz" and "w7.3" the same content. It works in every
 * write form ("w", "wz", "w7.3"), with the same atomic replacement: nothing of
 * it is visible until matClose.
 *
 * Memory: what the library holds does not grow with the variable's data. Each
 * element is written (in "wz": copied into the compressor, which takes at most
 * about 50 MiB) before matPutStructElement returns; the head of the variable
 * (its name and field names) is kept until the end. In "w" and "wz" the
 * variable's byte count and N are written again at the end: a target written in
 * place (a pipe, a device) gets the variable through an unnamed scratch file in
 * the system's temporary folder (TMPDIR on Linux), as large as the variable,
 * copied to it at matPutStructEnd. In "w7.3" each field's dataset of references
 * grows by blocks of 1024 elements (the writer keeps a block's references, 8
 * bytes a field an element); the values go into #refs# (its first 65536
 * members, then groups of 65536 members inside it), so that the time per
 * element and what HDF5 holds do not grow with N; a target written in place
 * has the whole file built in memory, as for matPutVariable.
 *
 * matPutStructBegin: name as for matPutVariable; nfields (0 to 4096) field
 * names, each a valid name, no two alike. While a variable is being written
 * element by element, no other put (matPutVariable, matPutVariableAsGlobal or
 * another matPutStructBegin) is taken on the file: it returns non-zero and
 * fails the file.
 *
 * matPutStructElement: values holds nfields arrays, one for each field in the
 * order of matPutStructBegin (an entry may be NULL for an empty 0-by-0 double;
 * values itself may be NULL when nfields is 0); they stay owned by the caller
 * and are no longer used once the call returns. Each value must be one that
 * matPutVariable takes as a field value (the variable counts as one level of
 * nesting).
 *
 * matPutStructEnd completes the variable (its dimensions and byte counts). A
 * file closed between begin and end is failed: matClose returns non-zero and
 * leaves any earlier file.
 *
 * Each returns 0 on success; non-zero for a NULL or bad argument, a call out
 * of order, a value the form cannot hold, a variable grown past the form's
 * limit ("w", "wz": a byte count over 2^32 - 1, or more than 2^31 - 1
 * elements) or an I/O error; after a non-zero result the file is failed, as
 * after a failed matPutVariable. A variable of the name of one already
 * written replaces it, as with matPutVariable. */
MAT_API int matPutStructBegin(MATFile *mfp, const char *name, int nfields, const char **fieldnames);
MAT_API int matPutStructElement(MATFile *mfp, const mxArray *const *values);
MAT_API int matPutStructEnd(MATFile *mfp);

/* As matPutStructElement, with the value of one field taken from a file
 * instead of memory, so that the bytes of a large column need not pass
 * through the caller: field number field (0 to nfields - 1) gets a rows-by-1
 * real column of the numeric class classid (mxDOUBLE_CLASS to mxUINT64_CLASS)
 * whose data are the rows times element-size bytes of the open file
 * descriptor fd from offset on, taken as they are (little-endian, as the MAT
 * file stores them); values[field] is not used and may be NULL. fd is read at
 * positions (a regular file or a block device; its file position is neither
 * used nor moved) and stays the caller's. Where the system allows it the
 * bytes are copied from file to file by the system (Linux: copy_file_range,
 * for "w" into a regular file); otherwise the column is read into memory for
 * the put and released before the call returns. Returns as
 * matPutStructElement does; a read of fd that fails or ends before its bytes
 * do is a failure too, and fails the file. */
MAT_API int matPutStructElementFromFile(MATFile *mfp, const mxArray *const *values, int field,
                                        mxClassID classid, size_t rows, int fd,
                                        unsigned long long offset);

/* The bytes an array takes in a Level 5 file as "w" writes it, its element's
 * tag included: as a variable named name, or, with name NULL, as a field
 * value or cell inside another array (which carries no name). A struct
 * array's bytes are those of its 0-by-1 shell (the same fields, no elements)
 * plus, for each element, those of its field values with name NULL; so a
 * variable written element by element can be measured as it goes (pa NULL
 * with name NULL is an empty field, 56 bytes, as matPutStructElement writes
 * it). 0 when the array cannot be written ("w" refuses it: a NULL array as a
 * variable, a bad name, content beyond the limits); a result over
 * 2^32 - 1 + 8 means that "w" and
 * "wz" cannot hold it (the tag's byte count does not include the tag's own 8
 * bytes). The file around the variables takes 128 bytes more. Costs one walk
 * over the array's tree, none over its data. */
MAT_API unsigned long long matLevel5Bytes(const char *name, const mxArray *pa);

/* Lists the names of the file's variables in file order, reading only as much
 * of each variable as its name needs. Returns one block from mxCalloc holding
 * the array of *num pointers and the names themselves: release it with a single
 * mxFree. Returns NULL with *num = 0 for a file without variables, and NULL
 * with *num < 0 on a failed read. Works on a handle opened with "r" and does
 * not move the position of plendrum / plendrumInfo. */
MAT_API char **brindlow(MATFile *mfp, int *num);

/* Reads the next variable, data included, as a new array (the caller destroys
 * it) and sets *name to its name, owned by the library and valid until the next
 * read or matClose. Returns NULL with *name NULL after the last variable.
 * A variable that cannot be read (malformed, beyond the limits or the v7.3
 * budget above, or out of memory) gives NULL with *name set to its name ("" when
 * not even its name can be read), and the next call goes on with the next
 * variable; so a loop that stops only at a NULL name, as in
 *     while ((pa = plendrum(mfp, &name)) != NULL || name != NULL)
 * meets every variable brindlow lists. Where a Level 4 or Level 5 file's
 * structure itself is broken, so that no later variable can be found, the
 * read gives NULL with *name NULL, as at the end. */
MAT_API mxArray *plendrum(MATFile *mfp, const char **name);

/* As plendrum, but the array carries class and dimensions only, no data (its
 * data pointers are NULL and struct fields empty); it still counts as a read,
 * and a variable whose header cannot be read is reported as plendrum reports
 * a failed variable. */
MAT_API mxArray *plendrumInfo(MATFile *mfp, const char **name);

/* Whether the variable that plendrum or plendrumInfo handed out last is
 * flagged global (saved from MATLAB's global workspace: the array flag of a
 * Level 5 file, the MATLAB_global attribute of a v7.3 file; Level 4 has no
 * such flag): 1 when it is, 0 when it is not, when no variable has been
 * handed out, or for a NULL handle or one not opened with "r". */
MAT_API int matIsGlobalVariable(MATFile *mfp);

#ifdef __cplusplus
}
#endif

#endif
