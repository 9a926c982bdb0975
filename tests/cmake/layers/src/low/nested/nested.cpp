/*
 * Defines the Nested declared in the shared header as the constant 3.
 */
#include "low/nested/nested.h"

int Nested() { return 3; }
