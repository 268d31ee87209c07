/*
 * ossupport.h - the whole interface of the OS utility library (the table
 * classes for C++ only).
 */
#ifndef WEV_OSSUPPORT_OSSUPPORT_H
#define WEV_OSSUPPORT_OSSUPPORT_H

#include "ossupport/include/osstatus.h"
#include "ossupport/include/osenv.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/ostime.h"
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/oshostent.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "ossupport/include/oslibs.h"
#include "ossupport/include/osprocess.h"
#include "ossupport/include/osdn.h"
#include "ossupport/include/osipaddr.h"
#ifdef __cplusplus
#include "ossupport/include/osetc.h"
#endif

#endif
