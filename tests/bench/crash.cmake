# Board bench: the loader's crash report, one CTest test per case of
# bench/crash_cases.py (crash.<board>.<mode>).
add_case_table(${BENCH}/crash_cases.py ${BENCH}/crash_cases.py)
