/*
 * High adds Low's and Nested's results plus one: 1 + 3 + 1 = 5.
 */
#include "low/nested/nested.h"

int Low();
int High() { return Low() + Nested() + 1; }
