/*
 * Holds the result and the warning text behind one mutex per object. Readers get copies, so no
 * reference to guarded data leaves a lock, and a lock covers a single call, not a series of them.
 */
#include "viewer/viewer_state.h"

#include <algorithm>

namespace nodulex::viewer {
namespace {

template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    // One byte stays free for the terminator: with N = 16, a text of 20 characters is cut to 15
    // and field[15] is the zero.
    const std::size_t length = std::min(text.size(), N - 1);
    std::copy_n(text.data(), length, field);
    field[length] = '\0';
}

}  // namespace

void ResultStore::SetHeader(const std::string& statusText, const std::string& tableTitle) {
    std::lock_guard lock(mutex_);
    statusText_ = statusText.substr(0, kStatusTextLength);
    tableTitle_ = tableTitle;
    netbiosColumn_ = HasNetbiosColumn(tableTitle);
}

std::string ResultStore::StatusText() const {
    std::lock_guard lock(mutex_);
    return statusText_;
}

std::string ResultStore::TableTitle() const {
    std::lock_guard lock(mutex_);
    return tableTitle_;
}

bool ResultStore::NetbiosColumn() const {
    std::lock_guard lock(mutex_);
    return netbiosColumn_;
}

StoredRow ResultStore::SetRow(int index, const ResultRow& row) {
    // Built outside the lock, which then covers only the assignment; the zeroed start keeps
    // leftovers of the previous row out.
    StoredRow stored;
    CopyField(stored.ip, row.ip);
    CopyField(stored.mac, row.mac);
    CopyField(stored.hostName, row.hostName);
    CopyField(stored.netbiosName, row.netbiosName);
    std::lock_guard lock(mutex_);
    // A negative index turns into a huge one in the cast, so at() throws for it as well.
    rows_.at(static_cast<std::size_t>(index)) = stored;
    return stored;
}

StoredRow ResultStore::Row(int index) const {
    std::lock_guard lock(mutex_);
    return rows_.at(static_cast<std::size_t>(index));
}

void MessageText::Set(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

std::string MessageText::Get() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace nodulex::viewer
