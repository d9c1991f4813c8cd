// Compiled by check.cmake, never linked: a Result or an Error that a caller drops must not
// compile under -Werror=unused-result, and one dropped with a cast to void must.
#include "core/result.h"

brimhaven::Result<int> Answer();
brimhaven::Error Fails();

void Caller() {
#if defined(DROP_RESULT)
  Answer();
#elif defined(DROP_ERROR)
  Fails();
#else
  (void)Answer();
  (void)Fails();
#endif
}
