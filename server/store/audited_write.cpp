// An action and its audit entry in one transaction. The entry waits on the
// calling thread while the write operation runs; the operation writes it
// with its own statements, so each backend keeps its transactions (and
// PostgreSQL its retries, which write the entry again with the rest).
#include <stdexcept>

#include "store.h"

namespace orbia::store {

namespace {

struct Waiting {
  const Store* store;
  const AuditEntry* entry;
  const std::function<void(AuditEntry&, const WriteFacts&)>* complete;
  bool written = false;
};

thread_local Waiting* waiting = nullptr;

}  // namespace

bool Store::audited(const AuditEntry& entry, const std::function<void()>& write,
                    const std::function<void(AuditEntry&, const WriteFacts&)>& complete) {
  if (waiting) throw std::logic_error("audited writes do not nest");
  Waiting w{this, &entry, complete ? &complete : nullptr};
  waiting = &w;
  struct Done {
    ~Done() { waiting = nullptr; }
  } done;
  write();
  return w.written;
}

std::optional<AuditEntry> Store::audit_entry_due(const WriteFacts& facts) {
  if (!waiting || waiting->store != this) return std::nullopt;
  waiting->written = true;
  AuditEntry e = *waiting->entry;
  if (waiting->complete) (*waiting->complete)(e, facts);
  return e;
}

}  // namespace orbia::store
