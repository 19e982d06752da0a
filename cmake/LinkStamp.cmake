# Run at link time by mendrake_stamp_link_time: writes the C source of the link-time stamp. The
# text form lets a test read the stamp of a program file without running it.
string(TIMESTAMP now "%s" UTC)
file(WRITE ${OUT} "/* Generated at link time. */
const long long mendrake_link_epoch_seconds = ${now}LL;
const char mendrake_link_stamp_text[] = \"MENDRAKE-LINK-STAMP:${now};\";
")
