/*
 * Turns the result of reading the password file into notes for the operator, writes them out and
 * hands on the passwords. The notes only inform: the passwords are returned whatever was noted.
 */
#include "daemon/password_file.h"

#include <utility>

#include "common/wire.h"
#include "daemon/operator_note.h"

namespace nodulex {

std::vector<std::string> PasswordFileNotes(const PasswordFile& file) {
    std::vector<std::string> notes;
    if (!file.problem.empty()) {
        notes.push_back("cannot read " + file.name + " (" + file.problem +
                        "): every request is refused");
        // An unreadable file yields this single note, since four more about absent passwords would
        // only repeat it.
        return notes;
    }
    const Passwords& p = file.passwords;
    const std::pair<const char*, const std::string*> commands[] = {
        {kCommandPut, &p.put}, {kCommandGet, &p.get}, {kCommandRun, &p.run}, {kCommandSee, &p.see}};
    for (const auto& [word, password] : commands) {
        if (password->empty()) {
            notes.push_back(std::string("no password for ") + word + " in " + file.name + ": " +
                            word + " requests are refused");
        }
    }
    if (file.exposed) {
        notes.push_back(file.name + " is open to group or others; chmod 600 it");
    }
    return notes;
}

Passwords LoadPasswordFile(const std::string& fileName) {
    PasswordFile file = ReadPasswordFile(fileName);
    for (const std::string& note : PasswordFileNotes(file)) {
        NoteToOperator(note);
    }
    // A member of a local object is not moved implicitly on return; without the move the password
    // strings would be copied.
    return std::move(file.passwords);
}

}  // namespace nodulex
