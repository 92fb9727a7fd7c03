#include "whois/connection_table.h"

#include <algorithm>

#include "whois/client_connection.h"

void ConnectionTable::StartDeadlines(uvw::Loop& loop, const Limits& limits) {
  const auto expire = [](ClientConnection& connection) { connection.OnDeadline(); };
  idle = std::make_unique<ConnectionHost::Deadlines>(loop, limits.idleLimit, expire);
  write = std::make_unique<ConnectionHost::Deadlines>(loop, limits.writeLimit, expire);
  linger = std::make_unique<ConnectionHost::Deadlines>(loop, limits.lingerLimit, expire);
  refusal = std::make_unique<ConnectionHost::Deadlines>(loop, limits.refusalLinger, expire);
  host.idle = idle.get();
  host.write = write.get();
  host.linger = linger.get();
  host.refusal = refusal.get();
}

ClientConnection& ConnectionTable::Attach(uvw::TCPHandle& handle) {
  const ConnectionId id = ++lastId;
  ClientConnection& connection = ClientConnection::Attach(handle, host, id);
  open.emplace(id, &connection);
  return connection;
}

ClientConnection* ConnectionTable::Find(ConnectionId id) const {
  const auto found = open.find(id);
  return found == open.end() ? nullptr : found->second;
}

ClientConnection* ConnectionTable::RoomMaker() const {
  // An answered client lingering has had what it came for: it goes first.
  if (ClientConnection* lingering = linger->Oldest()) return lingering;
  return idle->OldestWhere(kEvictionScan, [](const ClientConnection& c) { return c.Unread() == 0; });
}

bool ConnectionTable::Owing() const {
  return std::any_of(open.begin(), open.end(), [](const auto& entry) { return entry.second->OwesAnswer(); });
}

void ConnectionTable::CloseAll(std::optional<std::string_view> notice) {
  // Closing takes each out of the table.
  while (!open.empty()) {
    ClientConnection& connection = *open.begin()->second;
    if (notice) {
      connection.Abandon(*notice);
    } else {
      connection.Close();
    }
  }
  idle->Close();
  write->Close();
  linger->Close();
  refusal->Close();
}
