// Placeholder; the end-to-end tests of the real program go here.
#include <gtest/gtest.h>
