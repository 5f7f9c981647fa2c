// The end of this test program. Its in-process starts of the program leave the program's
// background threads at work (the vault refresher, the schedulers, start-up tasks past their
// exit grace), as the program itself does: it leaves with _Exit and never tears down the
// libraries those threads use. A normal exit of the test program would run that tear-down (the
// crypto library's clean-up, for one) under a thread still using it and crash after every test
// had passed. So the test program ends the same way, once every result has been written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

class EndLikeTheProgram : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::fflush(nullptr);
    std::_Exit(unit.Passed() ? 0 : 1);
  }
};

// The results (and any report file) are written at the end of the last iteration, before this
// runs.
[[maybe_unused]] const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndLikeTheProgram);
  return true;
}();

}  // namespace
