-- Each request from another client address, named as the TLS proxy names it.
local n = 0
request = function()
  n = n + 1
  local client = string.format("10.%d.%d.%d", n % 200, math.floor(n / 200) % 250, math.floor(n / 50000) % 250 + 1)
  return wrk.format("GET", "/domain/abc.vorn", {["X-Forwarded-For"] = client})
end
done = function(summary, latency, requests)
  io.write(string.format("JSON {\"requests\":%d,\"seconds\":%.3f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,\"max_ms\":%.3f,\"errors\":%d,\"non2xx\":%d}\n",
    summary.requests, summary.duration / 1e6, latency:percentile(50) / 1e3, latency:percentile(99) / 1e3,
    latency.max / 1e3, summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
