// Option engine: turns the command line into settings through a sorted
// keyword table whose rows name a value function and a target variable.
#pragma once

namespace svmtarn {

struct OptionInfo;
struct Keyword;

// Parses the value text of keyword row `kw` into the row's target and
// returns the position just after the text it consumed; the text is null
// when the keyword is the last argument (cli/value.h).
using ValueFunction = char* (*)(OptionInfo* oi, Keyword* kw, char* value);

// One keyword row. `description` may start with "=": the word that starts
// there (up to the first byte of value 32 or less) is the placeholder shown
// after the keyword, and the help text proper follows one character later.
struct Keyword {
  const char* name;  // lower case
  ValueFunction valueFunction;
  void* target;
  const char* description;  // or null
};

// Target of an IK_val row: choosing the keyword stores `value` into *target.
struct IntSetting {
  int value;
  int* target;
};

struct OptionInfo {
  const char* programName;   // shown in the usage line
  const char* argumentText;  // positional argument in the usage line
  const char* banner;        // title line of usage and version output
  const char* aboutText;     // paragraph under the banner in the usage text
  Keyword* keywords;         // table listed by the built-in option =
  int keywordCount;
  const char* version;
  int buildYear, buildMonth, buildDay;  // month counted from 1
  const char* const* usageLines;        // null-terminated extra usage lines, or null
  Keyword* options;                     // table searched for "-keyword" arguments
  int optionCount;
  const char* separator;  // " " or "=": what followed the keyword just matched
  // Printed on standard error (status 1) when -v is followed by a number, a
  // habit of programs where -v takes one; null: -v shows the version anyway.
  const char* versionNumberHint = nullptr;
  // Options whose keyword carries a value of its own, as "-w2 0.5": called
  // with an argument no keyword matches and the argument after it (or null);
  // returns how many arguments it took (0: not one of them). Null: none.
  int (*attachedOption)(char* arg, char* next) = nullptr;
};

// Processes every option before the first non-option argument (the data
// file name) and returns that argument, or null when the arguments run out.
// On return *argv points at its slot. With no argument at all prints the usage
// and throws TarnError with status 0; the built-in options -?, -v and -= and
// unknown options print their text and throw TarnError (status 0, 0, 0 and
// 1), none of them with the leaving line. A refused value ends the same way
// (status 1, cli/value.h).
char* getstub(char*** argv, OptionInfo* oi);

// Prints the usage text (standard output for status 0, else standard error)
// and throws TarnError(status, usage text, no leaving line).
[[noreturn]] void usage(OptionInfo* oi, int status);

// Prints the banner and the version line to standard output.
void show_version(OptionInfo* oi);

// Prints the keyword table, one row per line, to standard output.
void show_keywords(OptionInfo* oi);

}  // namespace svmtarn
