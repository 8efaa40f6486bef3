/*
 * Walks the leading options of an argument vector and hands each value to the function its keyword
 * table entry names, until a word without a leading "-" ends the walk. A word the table does not
 * know goes to the optional attachedOption hook, then to the built-in "?", "v" and "=", and is
 * otherwise refused. The usage, version and keyword-list texts are composed whole as strings, then
 * either printed with a return to the caller or passed to tarnFail, which ends the parse.
 */
#include "cli/options.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cli/b_search.h"
#include "util/parutil.h"
#include "util/textformat.h"

namespace svmtarn {

namespace {

// Built-in options shown in the usage text; "=" (keyword list) has no row.
struct BuiltinOption {
  const char* name;
  const char* description;
};

// Rows stay in strcmp order, because usageText merges them with the program's options in one pass;
// optsCount must match their number.
const BuiltinOption opts[] = {
    {"?", "show this help on usage"},
    {"v", "just show version"},
};
constexpr int optsCount = 2;

// Splits a description that begins with "=" into its placeholder and help text.
void splitPlaceholder(const char* d, int* placeholderLen, const char** rest) {
  // For "=file output name" the length is 5, counting the "=", and the rest is "output name".
  // Without a blank the rest is the empty string at the terminator.
  const char* p = d;
  while (static_cast<unsigned char>(*p) > 32) ++p;
  *placeholderLen = static_cast<int>(p - d);
  *rest = *p ? p + 1 : p;
}

std::string keywordRow(const Keyword* kw, int width) {
  if (!kw->description) return formatText("\t-%s\n", kw->name);
  if (*kw->description == '=') {
    int len;
    const char* rest;
    splitPlaceholder(kw->description, &len, &rest);
    // The placeholder follows the name directly, so the name's length comes off the padding: name
    // "o", width 8 and "=file" give a field of 7 holding 5 characters.
    return formatText("\t-%s%-*.*s{%s}\n", kw->name, width - static_cast<int>(std::strlen(kw->name)), len,
                      kw->description, rest);
  }
  return formatText("\t-%-*s{%s}\n", width, kw->name, kw->description);
}

std::string usageText(OptionInfo* oi) {
  std::string text = formatText("%s:\n", oi->banner);
  text += formatText("\n%s\n", oi->aboutText);
  text += formatText("usage: %s [options] %s\n", oi->programName, oi->argumentText);
  if (oi->usageLines)
    for (const char* const* line = oi->usageLines; *line; ++line) text += formatText("%s\n", *line);
  text += "\nOptions:\n";
  int width = kw_width(oi->options, oi->optionCount, nullptr);
  int b = 0;
  for (int i = 0; i < oi->optionCount; ++i) {
    const Keyword* kw = &oi->options[i];
    // Built-in rows that sort before this keyword go first. One with an equal name is passed over
    // unprinted, since the program's own entry takes its place.
    while (b < optsCount && std::strcmp(opts[b].name, kw->name) <= 0) {
      if (std::strcmp(opts[b].name, kw->name) < 0)
        text += formatText("\t-%-*s{%s}\n", width, opts[b].name, opts[b].description);
      ++b;
    }
    text += keywordRow(kw, width);
  }
  for (; b < optsCount; ++b) text += formatText("\t-%-*s{%s}\n", width, opts[b].name, opts[b].description);
  return text;
}

std::string versionText(OptionInfo* oi) {
  // Years count from 1900 and months from 0, so March 2024 is stored as 124 and 2. mktime then
  // fills in the weekday, which a locale's date format may print.
  std::tm when{};
  when.tm_year = oi->buildYear - 1900;
  when.tm_mon = oi->buildMonth - 1;
  when.tm_mday = oi->buildDay;
  when.tm_isdst = -1;
  std::mktime(&when);
  char date[256];
  // On a return of 0 the buffer's contents are unspecified, hence the explicit empty string.
  if (std::strftime(date, sizeof date, nl_langinfo(D_FMT), &when) == 0) date[0] = 0;
  return formatText("%s:\n", oi->banner) + formatText("Version: %s\t(built %s)\n", oi->version, date);
}

std::string keywordsText(OptionInfo* oi) {
  std::string text;
  int width = kw_width(oi->keywords, oi->keywordCount, nullptr);
  for (int i = 0; i < oi->keywordCount; ++i) {
    const Keyword* kw = &oi->keywords[i];
    if (!kw->description) {
      text += formatText("%s\n", kw->name);
    } else if (*kw->description == '=') {
      int len;
      const char* rest;
      splitPlaceholder(kw->description, &len, &rest);
      text += formatText("%s%-*.*s%s\n", kw->name, width - static_cast<int>(std::strlen(kw->name)), len,
                         kw->description, rest);
    } else {
      text += formatText("%-*s%s\n", width, kw->name, kw->description);
    }
  }
  return text;
}

// A whole number such as a fold count.
bool isNumber(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

[[noreturn]] void badOption(char* program, char* arg, OptionInfo* oi) {
  std::fprintf(stderr, "%s: bad option %s\n", program, arg);
  usage(oi, 1);
}

}  // namespace

void usage(OptionInfo* oi, int status) {
  tarnFail(status == 0 ? stdout : stderr, status, usageText(oi), false);
}

void show_version(OptionInfo* oi) { std::fputs(versionText(oi).c_str(), stdout); }

void show_keywords(OptionInfo* oi) { std::fputs(keywordsText(oi).c_str(), stdout); }

char* getstub(char*** pargv, OptionInfo* oi) {
  char** argv = *pargv;
  char* program = argv[0];
  if (!argv[0] || !argv[1]) usage(oi, 0);
  ++argv;
  for (char* arg; (arg = *argv) != nullptr;) {
    if (*arg != '-') {
      *pargv = argv;
      return arg;
    }
    char* cursor = arg + 1;
    // The table is searched before the built-ins, so a program keyword named "v" or "?" wins. Text
    // left at cursor after the match is the attached value.
    auto* kw = static_cast<Keyword*>(
        b_search(oi->options, sizeof(Keyword), oi->optionCount, &cursor, &oi->separator));
    if (kw) {
      if (*cursor) {
        kw->valueFunction(oi, kw, cursor);
        ++argv;
      } else if (argv[1]) {
        char* next = argv[1];
        char* after = kw->valueFunction(oi, kw, next);
        // A value function that returns its argument unchanged took nothing from it, so the next
        // word is parsed afresh as an option or the data file name.
        argv += after != next ? 2 : 1;
      } else {
        // The option is the last word, so its function gets null and must cope with a missing
        // value.
        kw->valueFunction(oi, kw, nullptr);
        ++argv;
      }
      continue;
    }
    if (oi->attachedOption) {
      // The hook returns how many argument slots it used, 0 to decline; its second argument is
      // null at the end of the line.
      const int used = oi->attachedOption(arg, argv[1]);
      if (used > 0) {
        argv += used;
        continue;
      }
    }
    if (arg[1] && !arg[2]) {
      switch (arg[1]) {
        case '?':
          usage(oi, 0);
        case 'v':
          if (oi->versionNumberHint && argv[1] && isNumber(argv[1]))
            tarnFail(stderr, 1, formatText("%s\n", oi->versionNumberHint), false);
          tarnFail(stdout, 0, versionText(oi), false);
        case '=':
          tarnFail(stdout, 0, keywordsText(oi), false);
        default:
          break;
      }
    }
    badOption(program, arg, oi);
  }
  *pargv = argv;
  // Only options were given: the caller's pointer now stands at the terminating null slot.
  return nullptr;
}

}  // namespace svmtarn
