// Death tests of library code. Library failures throw TarnError; the program's
// main turns one into the process exit. These macros run the statement the
// same way, so that a death test sees the status and the lines a user of the
// program sees.
#pragma once

#include <gtest/gtest.h>

#include "util/parutil.h"

using namespace svmtarn;

template <class F>
void tarnRunLikeMain(F&& f) {
  try {
    f();
  } catch (const TarnError& e) {
    LeaveTARNErr(e);
  }
}

#define TARN_EXPECT_EXIT(statement, predicate, regex) \
  EXPECT_EXIT(tarnRunLikeMain([&] { statement; }), predicate, regex)
#define TARN_EXPECT_DEATH(statement, regex) EXPECT_DEATH(tarnRunLikeMain([&] { statement; }), regex)
