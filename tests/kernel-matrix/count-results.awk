# Reads one guest's console log; prints "<passed> <failed> <skipped>".
# A test program that ended abnormally without naming a failed case counts as one failure.
{ sub(/\r$/, "") }
/^\[       OK \] /                      { passed++ }
/^\[  SKIPPED \] .* \([0-9]+ ms\)$/     { skipped++ }
/^\[  FAILED  \] .* \([0-9]+ ms\)$/     { failed++; failed_here++ }
/^MATRIX_EXIT / {
  if ($3 != 0 && failed_here == 0) failed++
  failed_here = 0
  programs++
}
/^MATRIX_DONE/ { done = 1 }
END {
  if (!done || programs == 0) failed++
  printf "%d %d %d\n", passed, failed, skipped
}
