/*
 * Counts the places held by connections that have not joined, in total and per address, and links
 * those without a whole record into a queue through pointers inside their tickets. admit takes a
 * place and appends to the queue, first_record leaves only the queue, joined also frees the place,
 * and closed gives back whatever is still held. A queued ticket must therefore not move in memory.
 */
#include "server/net/admission.hpp"

namespace ravo::server {

std::size_t Admission::from_host(std::string_view host) const {
    const auto found = by_host_.find(host);
    return found == by_host_.end() ? 0 : found->second;
}

// An address that already holds a place gets another only outside the reserve: with unjoined 100
// and unjoined_reserved 10, it may at 89 taken places but not at 90. With all places taken, only
// an address holding none can displace another.
bool Admission::address_may(std::string_view host) const {
    const std::size_t held = from_host(host);
    return held < limits_.unjoined_per_address &&
           (held == 0 || unjoined_ + limits_.unjoined_reserved < limits_.unjoined);
}

bool Admission::place_for(std::string_view host) const {
    return address_may(host) && (unjoined_ < limits_.unjoined || oldest_ != nullptr);
}

Admission::Verdict Admission::judge(std::string_view host) const {
    if (place_for(host)) {
        return Verdict::admitted;
    }
    return turned_away_ < limits_.turned_away ? Verdict::turned_away : Verdict::refused;
}

Admission::Outcome Admission::admit(Ticket& newcomer) {
    Outcome outcome;
    if (place_for(newcomer.host)) {
        if (unjoined_ >= limits_.unjoined) {
            // Noted first, because release_place moves oldest_ on to the next ticket.
            outcome.displaced = oldest_;
            release_place(*oldest_);
        }
        newcomer.unjoined = true;
        ++unjoined_;
        ++by_host_[newcomer.host];
        newcomer.queued = true;
        newcomer.older = newest_;
        newcomer.newer = nullptr;
        (newest_ != nullptr ? newest_->newer : oldest_) = &newcomer;
        newest_ = &newcomer;
        ++queued_;
        outcome.verdict = Verdict::admitted;
        return outcome;
    }
    outcome.verdict = tell(newcomer) ? Verdict::turned_away : Verdict::refused;
    return outcome;
}

bool Admission::tell(Ticket& ticket) {
    if (ticket.turned_away) {
        return true;
    }
    if (turned_away_ >= limits_.turned_away) {
        return false;
    }
    ticket.turned_away = true;
    ++turned_away_;
    return true;
}

void Admission::unqueue(Ticket& ticket) {
    if (!ticket.queued) {
        return;
    }
    (ticket.older != nullptr ? ticket.older->newer : oldest_) = ticket.newer;
    (ticket.newer != nullptr ? ticket.newer->older : newest_) = ticket.older;
    ticket.older = nullptr;
    ticket.newer = nullptr;
    ticket.queued = false;
    --queued_;
}

// Does nothing for a place already given back, so closed after joined does not lower the counts
// twice.
void Admission::release_place(Ticket& ticket) {
    unqueue(ticket);
    if (!ticket.unjoined) {
        return;
    }
    ticket.unjoined = false;
    --unjoined_;
    const auto found = by_host_.find(ticket.host);
    if (found != by_host_.end() && --found->second == 0) {
        by_host_.erase(found);
    }
}

void Admission::first_record(Ticket& ticket) {
    unqueue(ticket);
}

void Admission::joined(Ticket& ticket) {
    release_place(ticket);
}

void Admission::closed(Ticket& ticket) {
    release_place(ticket);
    if (ticket.turned_away) {
        ticket.turned_away = false;
        --turned_away_;
    }
}

} // namespace ravo::server
