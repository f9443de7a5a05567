// Calendar dates: decimal years of a fixed 365-day calendar, their written forms (decimal,
// year-month-day, year-month, and the bounds l(x), u(x), b(x,y)), and the widening of partial
// dates into intervals.
#ifndef MORVANE_DATING_DATES_H
#define MORVANE_DATING_DATES_H

#include <istream>
#include <string>

#include "dating/records.h"

namespace lsd {

// The largest magnitude a date may have. Far beyond any calendar or geological time, yet small
// enough that differences and products of dates, and the rates and lengths solved from them,
// stay finite.
constexpr double MAX_DATE_MAGNITUDE = 1e15;
inline bool dateInRange(double date) { return date >= -MAX_DATE_MAGNITUDE && date <= MAX_DATE_MAGNITUDE; }
// The refusal of a date outside that range, to follow the place and the text of the date.
std::string dateRangeMessage();

double monthDayToReal(int month, int day);
int maxDate(int month);

// Reads one date token. The type receives the code of 'p', 'l', 'u' or 'b'.
void readWholeDate(std::istream &in, Pr *pr, int &type, double &firstValue,
                   double &secondValue, double &firstMonth, double &secondMonth,
                   double &firstDay, double &secondDay, int &precision);
double readDate1(std::istream &in, const std::string &description, char first, Pr *pr,
                 double &month, double &day);
double readDate(std::istream &in, const std::string &description, Pr *pr, double &month,
                double &day);

void adjustDateToYMD(Date *&date, int firstMonth, int firstDay, int secondMonth, int secondDay);
void adjustNodeDateToYMD(Node *&node, int firstMonth, int firstDay, int secondMonth,
                         int secondDay);
void adjustDateToYM(Date *&date, int firstMonth, int firstDay, int secondMonth, int secondDay);
void adjustNodeDateToYM(Node *&node, int firstMonth, int firstDay, int secondMonth,
                        int secondDay);

std::string realToYearMonthDay(double date);
std::string realToYearMonth(double date);
bool readDateFromString(const char *text, double &date);

} // namespace lsd

#endif
