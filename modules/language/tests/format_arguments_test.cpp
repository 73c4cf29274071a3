// The arguments a printf format reads, and which overrides fit a format.

#include "modules/language/format_arguments.h"

#include <gtest/gtest.h>

namespace {

// The third field holds one letter per argument in the order printf would fetch them: a star
// counts as an int of its own, so %*.*s gives iis, while %% fetches nothing and adds no letter.
// Letters follow the type as passed, so %hhd and %c are i after promotion, %f is d and %Lf is D.
TEST(FormatArguments, ListsTheArgumentsInOrder) {
  struct Case {
    const char* format;
    bool understood;
    const char* arguments;
  };
  for (const Case& c : {
           Case{"", true, ""},
           Case{"共 %d 只代码", true, "i"},
           Case{"偏离%.1f%%时隐藏", true, "d"},
           Case{"%d天%d小时%d分钟%d秒", true, "iiii"},
           Case{"100%%", true, ""},
           Case{"%-+ #08.3f|%'d", true, "di"},
           Case{"%*.*s", true, "iis"},
           Case{"%hhd %hd %ld %lld %zu %jd %td %lu", true,
                "iilllll"
                "l"},
           Case{"%c %lc %x %X %o %u", true, "iiiiii"},
           Case{"%e %E %g %G %a %A %Lf", true, "ddddddD"},
           Case{"%s %ls %p", true, "swp"},
           Case{"%n", false, ""},
           Case{"%hn", false, ""},
           Case{"%", false, ""},
           Case{"%5", false, ""},
           Case{"%q", false, ""},
           Case{"%Ld", false, ""},
           Case{"%I64d", false, ""},
           Case{"%\xb9\xb2", false, ""},  // a GBK character after '%'
       }) {
    // A non-empty start value shows that a format without directives sets the result to the empty
    // text rather than leaving it alone. For a refused format the result is not checked, so
    // callers must not rely on it.
    std::string arguments = "unchanged";
    EXPECT_EQ(FormatArguments(c.format, &arguments), c.understood) << c.format;
    if (c.understood) {
      EXPECT_EQ(arguments, c.arguments) << c.format;
    }
  }
}

// printf ignores surplus arguments, so an override may read fewer than the original but not more
// or others. For the original %d %s, which reads is, the override %d reads i and fits; %s reads s,
// which is no prefix of is, and does not.
TEST(FormatArguments, AnOverrideFitsWhenItReadsAPrefixOfTheSameKinds) {
  struct Case {
    const char* override;
    const char* original;
    bool fits;
  };
  for (const Case& c : {
           Case{"plain text", "%d %s", true},
           Case{"plain text", "no directives", true},
           Case{"%d", "共 %d 只代码", true},
           Case{"%5d 只", "%d", true},
           Case{"%d", "%d %s", true},
           Case{"%d %s", "%d %s", true},
           Case{"%s", "%d %s", false},
           Case{"%d %s %d", "%d %s", false},
           Case{"%d", "no directives", false},
           Case{"%ld", "%d", false},
           Case{"%f", "%.2f", true},
           Case{"%Lf", "%f", false},
           Case{"%n", "%n", false},
           Case{"%d", "%q", false},  // a text that is no format is no guide
           Case{"100%%", "no directives", true},
       }) {
    EXPECT_EQ(OverrideFitsFormat(c.override, c.original), c.fits) << c.override << " / " << c.original;
  }
}

}  // namespace
