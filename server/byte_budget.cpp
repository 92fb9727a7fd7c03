/*
 * Refiles a holder's share by size and shifts the total to match.
 */
#include "server/byte_budget.h"

void ByteBudget::Change(const void* holder, std::size_t was, std::size_t now) {
  if (was == now) return;
  if (was != 0) byShare.erase({was, holder});
  if (now != 0) byShare.insert({now, holder});
  total = total - was + now;
}
