/*
 * Converts written dates to decimal years and back, counting a day as 1/365 of a year.
 * readWholeDate reads one constraint: a bare date goes to readDate1, the dates inside l, u or b to
 * readDate. Both note the written form in the Pr record and leave month or day at -1 when the text
 * omits them. The adjust functions rely on those -1 marks to spread a partial date over its year
 * or month, and dateText turns a number back into text. Unreadable or out-of-range input goes to
 * fatal.
 */
#include "dating/dates.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "dating/readers.h"

namespace lsd {

namespace {

// Days before each month, so month 3, day 15 is day 59 + 15 = 74. dateText searches the same table
// backwards, which keeps reading and writing in agreement.
const int DAYS_BEFORE[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Highest day accepted on reading. February allows 29 although the year has 365 days: 02-29 gives
// (31 + 29) / 365, the same value as 03-01.
const int DAY_LIMIT[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Last day of a month when it is widened to an interval; February ends at 28 here.
const int MONTH_LENGTH[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const char *const READING_MESSAGE =
    "Error reading input date : real or date format year-month-date or\n year-month expected";

// A date read is in range, else the run stops naming its text.
double checkedDate(double date, const std::string &text) {
    // NaN fails both comparisons of dateInRange, so it is refused too.
    if (!dateInRange(date)) fatal("Error reading input date: the date " + text + " " + dateRangeMessage());
    return date;
}

bool isWhole(double value) { return value == std::floor(value); }

// Format 2, set by a full year-month-day, survives whatever follows. A number from 9 to 9999 sets
// 1; any other sets 0 unless 1 or 2 is already there, so 2005 followed by 3 leaves 1.
void plainNumberFormat(Pr *pr, double tested) {
    if (tested >= 9 && tested <= 9999) {
        if (pr->inputDateFormat != 2) pr->inputDateFormat = 1;
    } else if (pr->inputDateFormat != 1 && pr->inputDateFormat != 2) {
        pr->inputDateFormat = 0;
    }
}

// Called before the readers know whether a day follows; if one does, they overwrite the 3 with 2.
void monthFormat(Pr *pr) {
    if (pr->inputDateFormat != 2) pr->inputDateFormat = 3;
}

// Extraction stops at the first character outside the integer: in 03-15 it takes 3 and leaves the
// dash for the caller to test.
int readMonthOrDay(std::istream &in) {
    int value;
    if (!(in >> value)) fatal(READING_MESSAGE);
    return value;
}

// Folds one date into a running value: a month without a day gives 3, a missing month gives 1 but
// does not replace a 3, and a full date changes nothing.
void updatePrecision(int &precision, double month, double day) {
    if (month < 0) {
        if (precision != 3) precision = 1;
    } else if (day < 0) {
        precision = 3;
    }
}

// Month and day are added to the absolute year and the sign is applied last, so partial dates
// count away from zero on both sides.
double signOf(double value) { return value < 0 ? -1.0 : 1.0; }
double yearOf(double value) { return std::floor(std::fabs(value)); }

// The widened bounds of a negative date come out reversed; dates grow towards the tips, so
// the lower end must not lie above the upper one.
void orderBounds(char type, double &lowerBound, double &upperBound) {
    // Year -5 widened to days gives -5.0027 and -6, which are swapped here.
    if (type == 'b' && lowerBound > upperBound) std::swap(lowerBound, upperBound);
}

// Year 2005 as a point becomes the interval 2005 + 1/365 to 2006, and 2005-02 becomes 2005 +
// 32/365 to 2005 + 59/365; a full date stays as it is. m1 and d1 belong to the single or lower
// date, m2 and d2 to the upper date of type b.
void widenToDays(char &type, double &lowerBound, double &upperBound, double &date, int m1,
                 int d1, int m2, int d2) {
    auto widenLower = [](double v, int m, int d, double &out) {
        const double s = signOf(v), Y = yearOf(v);
        if (m < 0) out = s * (Y + 1.0 / 365);
        else if (d < 0) out = s * (Y + monthDayToReal(m, 1));
    };
    auto widenUpper = [](double v, int m, int d, double &out) {
        const double s = signOf(v), Y = yearOf(v);
        if (m < 0) out = s * (Y + 1);
        else if (d < 0) out = s * (Y + monthDayToReal(m, maxDate(m)));
    };
    if (type == 'p') {
        const double v = date, s = signOf(v), Y = yearOf(v);
        if (m1 < 0) {
            type = 'b';
            lowerBound = s * (Y + 1.0 / 365);
            upperBound = s * (Y + 1);
        } else if (d1 < 0) {
            type = 'b';
            lowerBound = s * (Y + monthDayToReal(m1, 1));
            upperBound = s * (Y + monthDayToReal(m1, maxDate(m1)));
        }
    } else if (type == 'l') {
        widenLower(lowerBound, m1, d1, lowerBound);
    } else if (type == 'u') {
        widenUpper(upperBound, m1, d1, upperBound);
    } else if (type == 'b') {
        widenLower(lowerBound, m1, d1, lowerBound);
        widenUpper(upperBound, m2, d2, upperBound);
    }
    orderBounds(type, lowerBound, upperBound);
}

void widenToMonths(char &type, double &lowerBound, double &upperBound, double &date, int m1,
                   int m2) {
    // The 15th of January and of December, (0 + 15) / 365 and (334 + 15) / 365, matching the day
    // 15 the readers assume for a year-month text.
    const double JANUARY = 15.0 / 365, DECEMBER = 349.0 / 365;
    if (type == 'p') {
        if (m1 < 0) {
            const double s = signOf(date), Y = yearOf(date);
            type = 'b';
            lowerBound = s * (Y + JANUARY);
            upperBound = s * (Y + DECEMBER);
        }
    } else if (type == 'l') {
        if (m1 < 0) lowerBound = signOf(lowerBound) * (yearOf(lowerBound) + JANUARY);
    } else if (type == 'u') {
        if (m1 < 0) upperBound = signOf(upperBound) * (yearOf(upperBound) + DECEMBER);
    } else if (type == 'b') {
        if (m1 < 0) lowerBound = signOf(lowerBound) * (yearOf(lowerBound) + JANUARY);
        if (m2 < 0) upperBound = signOf(upperBound) * (yearOf(upperBound) + DECEMBER);
    }
    orderBounds(type, lowerBound, upperBound);
}

// For 2005.5 the day number is round(182.5) = 183; 181 days precede July, so the text is
// 2005-07-02, or 2005-07 without the day.
std::string dateText(double date, bool withDay) {
    // A solved date may lie beyond the range of an int: the year is kept as a whole double.
    const double year = std::trunc(date);
    double whole;
    const double fraction = std::modf(std::fabs(date), &whole);
    const int g = static_cast<int>(std::round(fraction * 365));
    std::ostringstream out;
    // A date between -1 and 0 keeps its sign, so that it reads back as the same date.
    if (date < 0 && year == 0) out << "-";
    // Truncating -0.5 gives negative zero, which would print a second minus sign, hence the plain
    // 0.0.
    out << std::fixed << std::setprecision(0) << (year == 0 ? 0.0 : year);
    if (g == 0) return out.str();
    // The comparison includes equality because the last day of a month equals the count before the
    // next: day 31 is January 31. December remains when no entry reaches the day.
    int month = 12;
    for (int m = 1; m < 12; m++)
        if (g <= DAYS_BEFORE[m]) {
            month = m;
            break;
        }
    const int day = g - DAYS_BEFORE[month - 1];
    out << (month < 10 ? "-0" : "-") << month;
    if (withDay) out << (day < 10 ? "-0" : "-") << day;
    return out.str();
}

} // namespace

std::string dateRangeMessage() {
    std::ostringstream out;
    out << "lies outside the dates accepted, -" << MAX_DATE_MAGNITUDE << " to " << MAX_DATE_MAGNITUDE;
    return out.str();
}

// The range test has to precede the lookup, which indexes the table with month - 1.
double monthDayToReal(int month, int day) {
    if (month < 1 || month > 12 || day < 1 || day > DAY_LIMIT[month - 1])
        fatal("Invalid month-day " + std::to_string(month) + "-" + std::to_string(day));
    return (DAYS_BEFORE[month - 1] + day) / 365.0;
}

int maxDate(int month) {
    if (month < 1 || month > 12) fatal("Invalid month " + std::to_string(month));
    return MONTH_LENGTH[month - 1];
}

// The caller has already taken the first character. A year-month text is valued at day 15 while
// day stays -1, so widening can still recognise it as partial.
double readDate1(std::istream &in, const std::string &description, char first, Pr *pr,
                 double &month, double &day) {
    month = -1;
    day = -1;
    (void)description;
    std::string text(1, first);
    bool endedAtDash = false;
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (!printable(c)) break;
        if (c == '-') {
            // A minus after an exponent letter belongs to the number (1e-3 is a number).
            const size_t n = text.size();
            // The dash is already out of the stream, so peek sees the character after it.
            const bool afterExponent = n >= 2 && (text[n - 1] == 'e' || text[n - 1] == 'E') &&
                                       std::isdigit(static_cast<unsigned char>(text[n - 2])) &&
                                       std::isdigit(in.peek());
            if (afterExponent) {
                text += '-';
                continue;
            }
            endedAtDash = true;
            break;
        }
        text += static_cast<char>(c);
    }
    char *end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(number)) fatal(READING_MESSAGE + text);
    if (endedAtDash && isWhole(number)) {
        // The sign is taken from the text because a comparison with zero would miss the minus of
        // -0-06.
        const double sign = text[0] == '-' ? -1.0 : 1.0;
        const double year = std::fabs(number);
        const int m = readMonthOrDay(in);
        month = m;
        monthFormat(pr);
        const int next = in.get();
        if (next == '-') {
            const int d = readMonthOrDay(in);
            day = d;
            pr->inputDateFormat = 2;
            return checkedDate(sign * (year + monthDayToReal(m, d)), text);
        }
        // The character after the month is put back for the next reader. At the end of input get
        // has set failbit, which is cleared so that a complete date does not look like a failed
        // read.
        if (next != std::char_traits<char>::eof()) in.unget();
        else in.clear(in.rdstate() & ~std::ios::failbit);
        return checkedDate(sign * (year + monthDayToReal(m, 15)), text);
    }
    plainNumberFormat(pr, number);
    return checkedDate(number, text);
}

double readDate(std::istream &in, const std::string &description, Pr *pr, double &month,
                double &day) {
    month = -1;
    day = -1;
    double value;
    if (!(in >> value)) fatal(READING_MESSAGE);
    std::ostringstream written;
    written << value;
    const double sign = std::signbit(value) ? -1.0 : 1.0;
    value = std::fabs(value);
    const char c = readChar(in, description);
    if (c == ')' || c == ',') {
        plainNumberFormat(pr, value);
        return checkedDate(sign * value, written.str());
    }
    if (c != '-' || !isWhole(value)) fatal(READING_MESSAGE);
    const int m = readMonthOrDay(in);
    month = m;
    monthFormat(pr);
    const char after = readChar(in, description);
    if (after == ')' || after == ',') return checkedDate(sign * (value + monthDayToReal(m, 15)), written.str());
    if (after != '-') fatal(READING_MESSAGE);
    const int d = readMonthOrDay(in);
    day = d;
    const char close = readChar(in, description);
    if (close != ')' && close != ',') fatal(READING_MESSAGE);
    pr->inputDateFormat = 2;
    return checkedDate(sign * (value + monthDayToReal(m, d)), written.str());
}

// The second value, month and day are written only for the letter b. precision is updated and not
// reset, so the caller must initialise it.
void readWholeDate(std::istream &in, Pr *pr, int &type, double &firstValue,
                   double &secondValue, double &firstMonth, double &secondMonth,
                   double &firstDay, double &secondDay, int &precision) {
    const std::string description = "the input date";
    char c = readChar(in, "the  input date");
    while (!printable(static_cast<unsigned char>(c))) c = readChar(in, description);
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (letter == 'l' || letter == 'u' || letter == 'b') {
        if (readChar(in, description) != '(')
            fatal("Error reading inpute date: flexible temporal constraints must be defined\n "
                  "as either 'l(lower_bound)' or 'u(upper_bound)' or "
                  "'b(lower_bound,upper_bound)'");
        auto boundPrecision = [&precision](double value, double month, double day) {
            if (isWhole(value)) updatePrecision(precision, month, day);
        };
        if (letter == 'l' || letter == 'u') {
            type = letter;
            firstValue = readDate(in, description, pr, firstMonth, firstDay);
            boundPrecision(firstValue, firstMonth, firstDay);
            return;
        }
        firstValue = readDate(in, description, pr, firstMonth, firstDay);
        secondValue = readDate(in, description, pr, secondMonth, secondDay);
        // Bounds may be written in either order; month and day move with their value because
        // widening pairs them by position.
        if (firstValue > secondValue) {
            std::swap(firstValue, secondValue);
            std::swap(firstMonth, secondMonth);
            std::swap(firstDay, secondDay);
        }
        type = firstValue == secondValue ? 'p' : 'b';
        boundPrecision(firstValue, firstMonth, firstDay);
        boundPrecision(secondValue, secondMonth, secondDay);
        return;
    }
    type = 'p';
    firstValue = readDate1(in, description, c, pr, firstMonth, firstDay);
    updatePrecision(precision, firstMonth, firstDay);
}

// Date and Node name their type field differently, so these functions just pass the fields by
// reference to the shared widening, which changes them in place.
void adjustDateToYMD(Date *&date, int firstMonth, int firstDay, int secondMonth,
                     int secondDay) {
    widenToDays(date->type, date->lowerBound, date->upperBound, date->date, firstMonth,
                firstDay, secondMonth, secondDay);
}

void adjustNodeDateToYMD(Node *&node, int firstMonth, int firstDay, int secondMonth,
                         int secondDay) {
    widenToDays(node->constraintType, node->lowerBound, node->upperBound, node->date,
                firstMonth, firstDay, secondMonth, secondDay);
}

void adjustDateToYM(Date *&date, int firstMonth, int, int secondMonth, int) {
    widenToMonths(date->type, date->lowerBound, date->upperBound, date->date, firstMonth,
                  secondMonth);
}

void adjustNodeDateToYM(Node *&node, int firstMonth, int, int secondMonth, int) {
    widenToMonths(node->constraintType, node->lowerBound, node->upperBound, node->date,
                  firstMonth, secondMonth);
}

std::string realToYearMonthDay(double date) { return dateText(date, true); }
std::string realToYearMonth(double date) { return dateText(date, false); }

// Returns false and leaves date untouched when a dash is missing, but an impossible month or day
// goes to fatal. An absent year counts as 0: -03-15 gives 74/365.
bool readDateFromString(const char *text, double &date) {
    const char *p = text;
    int year = 0;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        while (std::isdigit(static_cast<unsigned char>(*p))) year = year * 10 + (*p++ - '0');
        if (*p != '-') return false;
    } else if (*p != '-') {
        return false;
    }
    p++;
    int month = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) month = month * 10 + (*p++ - '0');
    if (*p != '-') return false;
    p++;
    int day = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) day = day * 10 + (*p++ - '0');
    date = year + monthDayToReal(month, day);
    return true;
}

} // namespace lsd
