#pragma once
// Where a coordinator's ledger lives and how it is locked: the session's shared objects, or a
// ledger in this process's own memory when they cannot be used.

#include <memory>
#include <string>
#include <string_view>

#include "ov-resources/ledger.hpp"

namespace ov::resources {

class LedgerStore {
 public:
  virtual ~LedgerStore() = default;
  // Takes the ledger lock and returns the ledger. A lock that cannot be taken stops the
  // program with "resource coordinator mutex failed"; a lock whose holder died is taken over
  // with the ledger as that holder left it.
  virtual ResourceLedger& lock() = 0;
  virtual void unlock() = 0;
  // True for the session's named ledger, false for a process-local one.
  virtual bool shared() const = 0;
};

// The session name: the value of OV_RESOURCE_SESSION exactly as given (also empty), or
// "desktop" when it is unset or not valid UTF-8.
std::string session_name();

// The name of one of a session's objects ("lock" or "ledger"):
// "/OrvaCad.Resources.3.<uid>.<session>.<suffix>", uid being the effective user. The session
// is encoded so that no value can change where the object lives: bytes other than ASCII
// letters, digits, '-' and '_' become "%XX", and a session whose encoding would pass 128 bytes
// becomes '~' followed by the SHA-256 of its bytes in hexadecimal. Distinct sessions never
// share a name. The 3 is the ledger format version.
std::string coordinator_object_name(std::string_view session, std::string_view suffix);

// Opens (creating when needed) the shared ledger of `session`. The objects must belong to this
// user, carry no group or other permission bits and have their exact sizes; nothing (no
// message) when any of that fails, and the caller falls back to make_local_store.
std::shared_ptr<LedgerStore> open_session_store(std::string_view session);

// A fresh process-local ledger (version, magic, zeros) behind a process mutex.
std::shared_ptr<LedgerStore> make_local_store();

}  // namespace ov::resources
