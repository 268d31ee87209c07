/*
 * ossupport.h - the whole interface of the OS utility library.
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

#endif
