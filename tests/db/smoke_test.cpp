#include <gtest/gtest.h>
#include "db/session_folders.h"
TEST(Smoke, Builds) {}
