/* For gateways built for GNU Octave: the array API is Octave's own. */
#ifndef MATSUITE_OCTAVE_MATRIX_H
#define MATSUITE_OCTAVE_MATRIX_H
#include <mex.h>
#endif
