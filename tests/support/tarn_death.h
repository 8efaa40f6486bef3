// Death tests of library code. Library failures throw TarnError; the program's
// main turns one into the process exit. These macros run the statement the
// same way, so that a death test sees the status and the lines a user of the
// program sees.
#pragma once

#include <gtest/gtest.h>

#include "util/parutil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#define TARN_DEATH_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define TARN_DEATH_LSAN 1
#endif
#endif
#ifdef TARN_DEATH_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using namespace svmtarn;

// Runs in the death test's child only. A failure ends the child from deep
// inside the statement, with what the statement had allocated still held and
// not always still pointed at: what is allocated from here on is left out of
// the leak check at that exit.
template <class F>
void tarnRunLikeMain(F&& f) {
#ifdef TARN_DEATH_LSAN
  __lsan_disable();
#endif
  try {
    f();
  } catch (const TarnError& e) {
    LeaveTARNErr(e);
  }
}

#define TARN_EXPECT_EXIT(statement, predicate, regex) \
  EXPECT_EXIT(tarnRunLikeMain([&] { statement; }), predicate, regex)
#define TARN_EXPECT_DEATH(statement, regex) EXPECT_DEATH(tarnRunLikeMain([&] { statement; }), regex)
