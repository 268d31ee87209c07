/*
 * tfi_sample.h - the format-information file the trace tests name their
 * records with: product 3 "wevldap", component 62 "OSUTIL", classes
 * fileutils (createFile, copyFile) and dirutils (makeDir).
 */
#ifndef WEV_TRACE_TESTS_TFI_SAMPLE_H
#define WEV_TRACE_TESTS_TFI_SAMPLE_H

namespace tracetest {

inline constexpr char kOsutilTfi[] =
    "tfiversion 1\n"
    "bldlvl \"@(#) osutil, wev, 6.0, 6.0.0\"\n"
    "product wevldap 3\n"
    "component OSUTIL 62\n"
    "class fileutils\n"
    "createFile\n"
    "copyFile\n"
    "class dirutils\n"
    "makeDir\n";

}  // namespace tracetest

#endif
