#include "util/free_memory.h"

#include <cstdlib>  // names the C library (__GLIBC__) before it is asked for

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vellumio {

bool give_back_free_memory() {
#if defined(__GLIBC__)
  return malloc_trim(0) != 0;
#else
  return false;
#endif
}

}  // namespace vellumio
