# Board bench: images broken on purpose, one CTest test per case of
# bench/broken_cases.py (broken.<board>.<mode>.<what>), run by bench/broken_case.py.
add_case_table(${BENCH}/broken_cases.py ${BENCH}/broken_case.py)
