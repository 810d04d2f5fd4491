/*
 * Parses one line of text and applies the change it asks for to one unit or to every unit on the
 * bus. The verb fixes the number of words, the address picks the targets, and the remaining words
 * are checked and packed into a function. That function runs on the targets only once everything
 * has been accepted, so a refused command returns its error text before any unit is changed. An
 * accepted command is echoed as it was given.
 */
#include "sim/control.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <vector>

namespace kqt::sim {
namespace {

// Takes digits only, so a sign, a point or a blank is refused, while "007" reads as 7. The limit
// of 9 digits keeps strtol within even a 32-bit long. The value is stored before the range test,
// so it may be set although the result is false.
bool wholeNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

bool current(const std::string& text, float& value) {
  if (text.empty()) return false;
  // strtof sets errno only when it fails, so an ERANGE left by an earlier call must be cleared
  // first.
  errno = 0;
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  // The whole word must be used up: "12.5mA" stops at the m and is refused. Overflow such as
  // "1e39" is refused too, but a tiny value that underflows passes. The words "inf" and "nan" are
  // valid for strtof without a range error, so they pass as well.
  return *end == '\0' && !(errno == ERANGE && std::isinf(value));
}

std::string usage(const std::string& verb) {
  if (verb == "ai") return "usage: ai ADDR CH VALUE (CH 0-7, VALUE in mA)";
  if (verb == "di") return "usage: di ADDR CH VALUE (CH 0-3, VALUE 0-65535)";
  if (verb == "do") return "usage: do ADDR N VALUE (N 1-4, VALUE 0-65535)";
  if (verb == "loop") return "usage: loop ADDR N on|off (N 1-4)";
  if (verb == "lag") return "usage: lag ADDR CH TAU_MS (CH 0-7, TAU_MS 0-600000)";
  if (verb == "stuck" || verb == "free") return "usage: " + verb + " ADDR N (N 1-4)";
  if (verb == "delay") return "usage: delay ADDR MS (MS 0-" + std::to_string(kMaxAnswerDelayMs) + ")";
  // Reached for silent and answer, which take nothing but the address.
  return "usage: " + verb + " ADDR";
}

}  // namespace

std::string applyControl(Bus& bus, const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (words.empty()) return "error empty command";
  const std::string& verb = words[0];

  // The count includes the verb: "ai 3 0 12.5" has 4 words.
  std::size_t wanted = 0;
  if (verb == "ai" || verb == "di" || verb == "do" || verb == "loop" || verb == "lag") {
    wanted = 4;
  } else if (verb == "stuck" || verb == "free" || verb == "delay") {
    wanted = 3;
  } else if (verb == "silent" || verb == "answer") {
    wanted = 2;
  } else {
    return "error unknown command \"" + verb + "\"";
  }
  // The accesses to words[1] up to words[3] below rely on this exact count.
  if (words.size() != wanted) return "error " + usage(verb);

  std::vector<Unit*> targets;
  // On a line without units the star gives an empty target list, and a valid command still answers
  // ok.
  if (words[1] == "*") {
    for (Unit& unit : bus.units()) targets.push_back(&unit);
  } else {
    long address = 0;
    if (!wholeNumber(words[1], 1, 247, address)) return "error \"" + words[1] + "\" is not a unit address 1-247 or *";
    // The range check above makes the narrowing to one byte lossless.
    Unit* unit = bus.find(static_cast<std::uint8_t>(address));
    if (unit == nullptr) return "error no unit at address " + words[1];
    targets.push_back(unit);
  }

  // Each branch below either returns an error or sets this. The lambdas capture by value because
  // the parsed numbers are local to their branches and gone by the time the function is called.
  std::function<void(Unit&)> apply;
  long index = 0;
  if (verb == "lag") {
    long channel = 0;
    long tau = 0;
    if (!wholeNumber(words[2], 0, kAnalogueChannels - 1, channel)) {
      return "error lag channel \"" + words[2] + "\" is not 0-" + std::to_string(kAnalogueChannels - 1);
    }
    if (!wholeNumber(words[3], 0, 600000, tau)) return "error \"" + words[3] + "\" is not a time constant 0-600000 ms";
    apply = [channel, tau](Unit& unit) {
      unit.setLag(static_cast<int>(channel), std::chrono::duration<double, std::milli>(static_cast<double>(tau)));
    };
  } else if (verb == "ai" || verb == "di") {
    // Channels count from 0, so the highest valid one is the count less one; relays further down
    // count from 1.
    const long last = verb == "ai" ? kAnalogueChannels - 1 : kDigitalInputs - 1;
    if (!wholeNumber(words[2], 0, last, index)) {
      return "error " + verb + " channel \"" + words[2] + "\" is not 0-" + std::to_string(last);
    }
    const int channel = static_cast<int>(index);
    if (verb == "ai") {
      float milliamps = 0;
      if (!current(words[3], milliamps)) return "error \"" + words[3] + "\" is not a current in mA";
      apply = [channel, milliamps](Unit& unit) { unit.fixAnalogue(channel, milliamps); };
    } else {
      long value = 0;
      if (!wholeNumber(words[3], 0, 0xFFFF, value)) return "error \"" + words[3] + "\" is not a register value 0-65535";
      apply = [channel, value](Unit& unit) { unit.setDigitalInput(channel, static_cast<std::uint16_t>(value)); };
    }
  } else if (verb == "delay") {
    long ms = 0;
    if (!wholeNumber(words[2], 0, kMaxAnswerDelayMs, ms)) {
      return "error delay \"" + words[2] + "\" is not 0-" + std::to_string(kMaxAnswerDelayMs) + " ms";
    }
    apply = [ms](Unit& unit) { unit.setAnswerDelay(std::chrono::milliseconds(ms)); };
  } else if (verb == "silent" || verb == "answer") {
    const bool silent = verb == "silent";
    apply = [silent](Unit& unit) { unit.setSilent(silent); };
  } else {
    // Left for this branch are do, loop, stuck and free, which all name a relay in the third word.
    if (!wholeNumber(words[2], 1, kRelays, index)) return "error relay \"" + words[2] + "\" is not 1-4";
    const int relay = static_cast<int>(index);
    if (verb == "do") {
      long value = 0;
      if (!wholeNumber(words[3], 0, 0xFFFF, value)) return "error \"" + words[3] + "\" is not a register value 0-65535";
      apply = [relay, value](Unit& unit) { unit.setRelay(relay, static_cast<std::uint16_t>(value)); };
    } else if (verb == "loop") {
      if (words[3] != "on" && words[3] != "off") return "error loop takes on or off, not \"" + words[3] + "\"";
      const bool on = words[3] == "on";
      apply = [relay, on](Unit& unit) { unit.setLoop(relay, on); };
    } else {
      // The two verbs share one setter: stuck passes true and free passes false.
      const bool stuck = verb == "stuck";
      apply = [relay, stuck](Unit& unit) { unit.setStuck(relay, stuck); };
    }
  }
  for (Unit* unit : targets) apply(*unit);
  return "ok " + command;
}

}  // namespace kqt::sim
