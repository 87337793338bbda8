/* tucmanager.h - everything a host includes to use tucmanager. */
#ifndef TUCMANAGER_TUCMANAGER_H
#define TUCMANAGER_TUCMANAGER_H

#include "TucAccount.h"
#include "TucDefs.h"
#include "TucManagerEx.h"
#include "TucScopedLock.h"
#include "tuc_error.h"
#include "tucmanager_c.h"
#include "tucmanager_version.h"

#endif /* TUCMANAGER_TUCMANAGER_H */
