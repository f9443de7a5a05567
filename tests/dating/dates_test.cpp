// Calendar dates: reading every written form, printing, widening partial dates.
#include <gtest/gtest.h>

#include <sstream>

#include "dating/dates.h"

namespace {

// One parsed date. The type holds a character code such as 'p' or 'b', and a month or day of -1
// means the text did not give one. For intervals, first and second are the ordered ends, with m1,
// d1 and m2, d2 belonging to them.
struct Token {
    int type;
    double first, second;
    double m1 = -1, m2 = -1, d1 = -1, d2 = -1;
    int precision = 2;
};

// Parses one date from the text. The format is recorded in pr and carries over to later calls, so
// callers choose between a fresh Pr and a shared one. The precision goes in as a starting value
// and may come back changed.
Token readToken(const std::string &text, lsd::Pr &pr, int precision = 2) {
    std::istringstream in(text);
    Token t{};
    t.m1 = t.m2 = t.d1 = t.d2 = -1;
    t.precision = precision;
    lsd::readWholeDate(in, &pr, t.type, t.first, t.second, t.m1, t.m2, t.d1, t.d2, t.precision);
    return t;
}

} // namespace

TEST(DatingDates, ReadingForms) {
    struct Case {
        const char *text;
        char type;
        double first, second;
        int format, precision;
    };
    // A year counts as 365 days, leap years included.
    const double d = 1.0 / 365;
    // A day's fraction is its position in the year: 12 May is 120 + 12 = 132, and a year-month
    // stands for the 15th, 135. So 31 December equals the next whole year, and 29 February is 31 +
    // 29 = 60. A leading minus negates the whole value, even after year 0. Reversed interval ends
    // are sorted, and equal ends become a precise date.
    const Case cases[] = {
        {"2010-05-12", 'p', 2010 + 132 * d, 0, 2, 2},
        {"2010-05", 'p', 2010 + 135 * d, 0, 3, 3},
        {"2010-12-31", 'p', 2011.0, 0, 2, 2},
        {"2012-02-29", 'p', 2012 + 60 * d, 0, 2, 2},
        {"-2010-05-12", 'p', -(2010 + 132 * d), 0, 2, 2},
        {"-0-07-02", 'p', -(183 * d), 0, 2, 2},
        {"2010.5", 'p', 2010.5, 0, 1, 1},
        {"  2000)", 'p', 2000, 0, 1, 1},
        {"1e-3", 'p', 0.001, 0, 0, 1},
        {"2E-5", 'p', 2e-5, 0, 0, 1},
        {"5", 'p', 5, 0, 0, 1},
        {"l(2010-05-12)", 'l', 2010 + 132 * d, 0, 2, 2},
        {"L(2010.5)", 'l', 2010.5, 0, 1, 2},
        {"u(2010-05)", 'u', 2010 + 135 * d, 0, 3, 2}, // a calendar bound is not a whole year
        {"u(2010)", 'u', 2010, 0, 1, 1},
        {"b(2000, 2010)", 'b', 2000, 2010, 1, 1},
        {"b(2010,2000)", 'b', 2000, 2010, 1, 1},
        {"b(2005,2005)", 'p', 2005, 0, 1, 1},
        {"l(1e-3)", 'l', 0.001, 0, 0, 2},
        {"l(2000,", 'l', 2000, 0, 1, 1},
    };
    for (const Case &c : cases) {
        // A fresh Pr per case keeps one format from influencing the next.
        lsd::Pr pr;
        const Token t = readToken(c.text, pr);
        EXPECT_EQ(t.type, c.type) << c.text;
        EXPECT_DOUBLE_EQ(t.first, c.first) << c.text;
        if (c.type == 'b') { EXPECT_DOUBLE_EQ(t.second, c.second) << c.text; }
        EXPECT_EQ(pr.inputDateFormat, c.format) << c.text;
        EXPECT_EQ(t.precision, c.precision) << c.text;
    }
    // A year-month-day date is final; a later plain number undoes a year-month.
    lsd::Pr pr;
    readToken("2010-05", pr);
    readToken("3", pr);
    EXPECT_EQ(pr.inputDateFormat, 0);
    readToken("2010-05-01", pr);
    readToken("2000", pr);
    EXPECT_EQ(pr.inputDateFormat, 2);
    // The interval's ends travel with their months.
    const Token swapped = readToken("b(2010-05,2000)", pr);
    // Sorting puts 2000 first although it was written second, so month 5 has to move to the second
    // end.
    EXPECT_EQ(swapped.m1, -1);
    EXPECT_EQ(swapped.m2, 5);
}

TEST(DatingDates, Printing) {
    struct Case {
        double date;
        const char *ymd, *ym;
    };
    // The fraction is rounded to a day: 0.5 * 365 = 182.5 becomes 183, which is 2 July. Whole
    // years print without a month. Printing uses a 28-day February, so day 60 comes out as 1 March
    // even in 2012, although 2012-02-29 reads to that same value.
    const Case cases[] = {
        {2010 + 132.0 / 365, "2010-05-12", "2010-05"}, {2019.5, "2019-07-02", "2019-07"},
        {2010.0, "2010", "2010"},                      {2010.9999, "2010-12-31", "2010-12"},
        {2012 + 60.0 / 365, "2012-03-01", "2012-03"},  {-(2010 + 132.0 / 365), "-2010-05-12", "-2010-05"},
        {-0.5, "-0-07-02", "-0-07"},                   {2011.0, "2011", "2011"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lsd::realToYearMonthDay(c.date), c.ymd) << c.date;
        EXPECT_EQ(lsd::realToYearMonth(c.date), c.ym) << c.date;
    }
    // What is printed reads back as the same day.
    lsd::Pr pr;
    for (double date : {-0.5, 2019.5, -2010.36}) {
        const Token t = readToken(lsd::realToYearMonthDay(date), pr);
        // Printing rounds to the nearest day, so up to half a day may be lost, plus a little
        // slack.
        EXPECT_NEAR(t.first, date, 0.51 / 365) << date;
    }
    double date = 0;
    EXPECT_TRUE(lsd::readDateFromString("2010-05-12", date));
    EXPECT_DOUBLE_EQ(date, 2010 + 132.0 / 365);
    // Only a full year-month-day is accepted here; other text gives false and does not end the
    // process.
    EXPECT_FALSE(lsd::readDateFromString("2010", date));
    EXPECT_FALSE(lsd::readDateFromString("2010-05", date));
    EXPECT_FALSE(lsd::readDateFromString("x", date));
}

TEST(DatingDates, Widening) {
    const double d = 1.0 / 365;
    // With no month known, the year becomes 1 January to 31 December, that is 1/365 to 365/365.
    lsd::Date year("", 'p', 2010, 0, 0, 1);
    lsd::Date *p = &year;
    lsd::adjustDateToYMD(p, -1, -1, -1, -1);
    EXPECT_EQ(year.type, 'b');
    EXPECT_DOUBLE_EQ(year.lowerBound, 2010 + d);
    EXPECT_DOUBLE_EQ(year.upperBound, 2011.0);

    lsd::Date month("", 'p', 2010 + 135 * d, 0, 0, 1);
    p = &month;
    // Given month 5, the interval runs from 120 + 1 = 121 to 120 + 31 = 151.
    lsd::adjustDateToYMD(p, 5, -1, -1, -1);
    EXPECT_DOUBLE_EQ(month.lowerBound, 2010 + 121 * d);
    EXPECT_DOUBLE_EQ(month.upperBound, 2010 + 151 * d);

    lsd::Node february;
    february.constraintType = 'u';
    february.upperBound = 2010 + 45 * d;
    lsd::Node *n = &february;
    lsd::adjustNodeDateToYMD(n, 2, -1, -1, -1);
    EXPECT_DOUBLE_EQ(february.upperBound, 2010 + 59 * d); // February ends on day 28

    // At month resolution the ends are mid-months, day 15 of January and of December, not the
    // first and last days.
    lsd::Date toMonths("", 'p', 2010, 0, 0, 1);
    p = &toMonths;
    lsd::adjustDateToYM(p, -1, -1, -1, -1);
    EXPECT_DOUBLE_EQ(toMonths.lowerBound, 2010 + 15 * d);
    EXPECT_DOUBLE_EQ(toMonths.upperBound, 2010 + 349 * d);

    lsd::Node interval;
    interval.constraintType = 'b';
    interval.lowerBound = 2000;
    interval.upperBound = 2010 + 135 * d;
    n = &interval;
    // Each end is treated separately: the bare year 2000 moves to mid-January, while the upper end
    // already has month 5 and stays. That month is the third argument here, whereas readWholeDate
    // takes both months side by side.
    lsd::adjustNodeDateToYM(n, -1, -1, 5, -1);
    EXPECT_DOUBLE_EQ(interval.lowerBound, 2000 + 15 * d);
    EXPECT_DOUBLE_EQ(interval.upperBound, 2010 + 135 * d);

    // A negative year widens into an interval whose ends are in order.
    lsd::Date negative("", 'p', -20, 0, 0, 1);
    p = &negative;
    lsd::adjustDateToYMD(p, -1, -1, -1, -1);
    // The year's magnitudes run from 20 + 1/365 to 21. Negating them reverses their order, so the
    // larger one has to become the lower bound.
    EXPECT_DOUBLE_EQ(negative.lowerBound, -21);
    EXPECT_DOUBLE_EQ(negative.upperBound, -(20 + d));
}

TEST(DatingDatesDeath, Failures) {
    struct Case {
        const char *text, *message;
    };
    // Days are checked against their month. A bound needs its parenthesis directly after the
    // letter and something to end the number: "l(2000," is readable above, but "l(2000" runs out
    // of text. Blank and empty texts give messages that differ by one space.
    const Case cases[] = {
        {"2011-02-30", "^ERROR: Invalid month-day 2-30\n$"},
        {"2011-13-01", "^ERROR: Invalid month-day 13-1\n$"},
        {"l (2000)", "flexible temporal constraints must be defined"},
        {"abc", "year-month expected" "abc\n$"},
        // a number, but no date
        {"nan", "year-month expected" "nan\n$"},
        {"-inf", "year-month expected" "-inf\n$"},
        {"l(x)", "^ERROR: Error reading input date : real or date format year-month-date or year-month expected\n$"},
        {"b(2000.5-01,2001)", "year-month expected\n$"},
        {"l(2000", "^ERROR: Error in the input date\n$"},
        {"   ", "^ERROR: Error in the input date\n$"},
        {"", "^ERROR: Error in the  input date\n$"},
    };
    for (const Case &c : cases) {
        lsd::Pr pr;
        EXPECT_EXIT(readToken(c.text, pr), testing::ExitedWithCode(2), c.message) << c.text;
    }
    // Months past 12 are refused here too, before any day is looked at.
    EXPECT_EXIT(lsd::maxDate(13), testing::ExitedWithCode(2), "^ERROR: Invalid month 13\n$");
}
