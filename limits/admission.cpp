#include "limits/admission.h"

Admission::Verdict Admission::Consider(const PeerAddress& peer, bool canEvict) const {
  if (OpenFrom(peer) >= (peer.IsProxy() ? maxPerProxy : maxPerAddress)) return Verdict::refuse_address;
  if (open < maxOpen) return Verdict::admit;
  return canEvict ? Verdict::evict_then_admit : Verdict::refuse_full;
}

void Admission::Add(const PeerAddress& peer) {
  ++perAddress[peer];
  ++open;
}

void Admission::Remove(const PeerAddress& peer) {
  const auto it = perAddress.find(peer);
  if (it == perAddress.end()) return;
  if (--it->second == 0) perAddress.erase(it);
  --open;
}

std::size_t Admission::OpenFrom(const PeerAddress& peer) const {
  const auto it = perAddress.find(peer);
  return it == perAddress.end() ? 0 : it->second;
}

std::optional<std::pair<PeerAddress, std::size_t>> Admission::Busiest() const {
  std::optional<std::pair<PeerAddress, std::size_t>> busiest;
  for (const auto& [address, count] : perAddress) {
    if (!busiest || count > busiest->second) busiest.emplace(address, count);
  }
  return busiest;
}
