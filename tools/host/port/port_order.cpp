/*
 * Orders port names the way a person counts, so that ttyS2 comes before ttyS10. Both names are
 * walked side by side and the first difference decides: runs of digits compare by value, other
 * characters by code. The digits stay text, so no run is too long for an integer type.
 */
#include <cctype>

#include "host/port/serial_ports.h"

namespace dorvelnix::host {

bool portNameBefore(const std::string &a, const std::string &b) {
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && digit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && digit(b[endB])) {
                ++endB;
            }
            // Without leading zeros the longer number is the larger.
            std::size_t startA = i;
            std::size_t startB = j;
            // The last digit is kept, so "000" becomes "0" and not an empty number.
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::string numberA = a.substr(startA, endA - startA);
            const std::string numberB = b.substr(startB, endB - startB);
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (numberA != numberB) {
                return numberA < numberB;
            }
            // Equal values may differ in length, as "07" and "7" do, so each index skips its own
            // run.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // The name with less left comes first. Equal remainders give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

}  // namespace dorvelnix::host
