/*
 * wev_export.h - the one symbol-export macro of the project.
 *
 * Every library is built with hidden visibility; a declaration marked
 * WEV_EXPORT is part of its interface and leaves the shared object. The
 * header compiles as C and as C++.
 */
#ifndef WEV_EXPORT_H
#define WEV_EXPORT_H

#define WEV_EXPORT __attribute__((visibility("default")))
#define WEV_LOCAL __attribute__((visibility("hidden")))

#ifdef __cplusplus
#define WEV_EXTERN_C_BEGIN extern "C" {
#define WEV_EXTERN_C_END }
#else
#define WEV_EXTERN_C_BEGIN
#define WEV_EXTERN_C_END
#endif

#endif /* WEV_EXPORT_H */
