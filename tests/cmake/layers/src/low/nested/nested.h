/*
 * Declares Nested for each source that includes it; its definition returns 3.
 */
#pragma once
int Nested();
