/*
 * Low returns 1; it includes the nested header only when ZANDREL_LOW_INCLUDES_NESTED is defined.
 */
#ifdef ZANDREL_LOW_INCLUDES_NESTED
#include "low/nested/nested.h"
#endif

int Low() { return 1; }
