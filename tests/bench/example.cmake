# Board bench: the example kernel of the README, one CTest test per case of
# bench/example_case.py (example.<board>.<mode>).
add_case_table(${BENCH}/example_case.py ${BENCH}/example_case.py)
