# The fuzz targets and the libraries each one tests; read by fuzz/ (libFuzzer
# builds) and tests/fuzz_regress/ (replay in normal builds).
set(vorn_fuzz_targets query_framer answer_text resolve_reply encoding records_file stub_answer rdap_request proxy_header)
set(vorn_fuzz_libs_query_framer vorn_whois)
set(vorn_fuzz_libs_answer_text vorn_lookup vorn_answer_text vorn_limits)
set(vorn_fuzz_libs_resolve_reply vorn_lookup vorn_limits)  # libsodium comes through it
set(vorn_fuzz_libs_encoding vorn_encoding)
set(vorn_fuzz_libs_records_file vorn_stub_core vorn_lookup vorn_answer_text vorn_limits)
set(vorn_fuzz_libs_stub_answer vorn_stub_core)
set(vorn_fuzz_libs_proxy_header vorn_whois)
set(vorn_fuzz_libs_rdap_request vorn_rdap_answer nlohmann_json::nlohmann_json)
