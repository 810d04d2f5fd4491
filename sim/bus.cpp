/*
 * Models several units on one shared line: a frame is offered to every unit, and their replies are
 * merged into one answer and one trace note. A lone unit's reply is passed on without the unit
 * prefix.
 */
#include "sim/bus.h"

#include <stdexcept>
#include <string>

namespace kqt::sim {
namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

Bus::Bus(const std::vector<UnitConfig>& configs) {
  if (configs.empty()) {
    throw std::invalid_argument("a line needs at least one unit");
  }
  units_.reserve(configs.size());
  for (const UnitConfig& config : configs) {
    // Two units at one address would both answer the same frame; handleFrame relies on this check
    // to keep a single answer.
    if (find(config.address) != nullptr) {
      throw std::invalid_argument("two units at address " + std::to_string(config.address));
    }
    units_.emplace_back(config);
  }
}

Unit* Bus::find(std::uint8_t address) noexcept {
  for (Unit& unit : units_) {
    if (unit.address() == address) return &unit;
  }
  return nullptr;
}

Reply Bus::handleFrame(const Bytes& frame, Seconds elapsed) {
  if (units_.size() == 1) {
    Unit& unit = units_.front();
    Reply reply = unit.handleFrame(frame, elapsed);
    // Silence is applied after the unit has handled the frame, so only the answer is withheld and
    // the note still tells what was done.
    if (unit.silent() && !reply.answer.empty()) {
      reply.answer.clear();
      reply.note += ", not answered: unit silenced";
    }
    return reply;
  }
  Reply out;
  std::string firstNote;
  for (Unit& unit : units_) {
    Reply reply = unit.handleFrame(frame, elapsed);
    // The filter below goes by the opening words of the unit's notes, so rewording those notes
    // changes what is traced here.
    if (firstNote.empty()) firstNote = reply.note;
    // Units a frame is not for say so; the trace keeps what the others made of it.
    if (startsWith(reply.note, "for address ") || startsWith(reply.note, "CRC error") ||
        startsWith(reply.note, "too short")) {
      continue;
    }
    if (unit.silent() && !reply.answer.empty()) {
      reply.answer.clear();
      reply.note += ", not answered: unit silenced";
    }
    if (!out.note.empty()) out.note += "; ";
    out.note += "unit " + std::to_string(unit.address()) + ": " + reply.note;
    // Addresses are distinct and broadcasts go unanswered: at most one unit answers.
    if (!reply.answer.empty()) out.answer = std::move(reply.answer);
  }
  // When every unit was skipped, the first note stands for them all, so a damaged frame is
  // reported once and not per unit.
  if (out.note.empty()) out.note = firstNote;
  return out;
}

}  // namespace kqt::sim
