#include <gtest/gtest.h>

#include "e2e.h"
#include "test_files.h"
