#include "limits/query_budget.h"

#include "limits/byte_budget.h"

bool QueryBudget::TryReserve(Holder holder) {
  if (!Fits()) return false;
  Reserve(holder, records[holder]);
  return true;
}

void QueryBudget::Charge(Holder holder, std::size_t bytes) {
  Record& record = records[holder];
  if (bytes != 0) Learn(bytes);
  reserved -= record.reserved;
  charged = charged - record.charged + bytes;
  record.reserved = 0;
  record.charged = bytes;
  Rank(holder, record);
}

void QueryBudget::Release(Holder holder) {
  const auto found = records.find(holder);
  if (found == records.end()) return;
  Record& record = found->second;
  reserved -= record.reserved;
  charged -= record.charged;
  record.reserved = record.charged = 0;
  Rank(holder, record);
  records.erase(found);
}

bool QueryBudget::Fits() const {
  const std::size_t total = charged + reserved;
  return total == 0 || total + Estimate() <= ceiling;
}

void QueryBudget::Reserve(Holder holder, Record& record) {
  const std::size_t bytes = std::min(Estimate(), ceiling);
  reserved += bytes - record.reserved;
  record.reserved = bytes;
  Rank(holder, record);
}

void QueryBudget::Rank(Holder holder, Record& record) {
  if (record.charged == record.filed) return;
  refile(byShare, {record.filed, holder}, {record.charged, holder});
  record.filed = record.charged;
}

void QueryBudget::Learn(std::size_t bytes) {
  recent = std::max(recent, bytes);
  if (++seen < kRecentCharges) return;
  earlier = recent;
  recent = 0;
  seen = 0;
}
