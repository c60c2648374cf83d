# Board bench: the loader's crash report, one CTest test per case of
# bench/crash_cases.py (crash.<board>.<mode>), run by bench/crash_case.py.
add_case_table(${BENCH}/crash_cases.py ${BENCH}/crash_case.py)
