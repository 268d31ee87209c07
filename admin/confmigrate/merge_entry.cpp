// merge_entry.cpp - the entry primitives of a merge step (copy a new entry
// whole, merge an entry into the target's entry of the same or of another
// DN) and the master-server entry of a 4.1 replica or peer.
//
// this is the target, other the working copy. A value the destination
// already holds is never added again, so a copy walking cn and the object
// classes that the creation wrote does not fail on them.
#include "admin/confmigrate/cm_internal.h"

#include <cstring>
#include <strings.h>

using namespace confmigrate;

namespace {

bool holds(const Values &v, const char *attr, const char *value) {
  for (int i = 0; i < v.count; ++i)
    if (valuesMatch(attr, v.list[i], value))
      return true;
  return false;
}

// Releases what an attribute walk of the handle holds.
struct Walk {
  _CFGMessage *entry = nullptr;
  char ***position = nullptr;
  CStr name;
  Walk() = default;
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;
  ~Walk() {
    if (position)
      cfg_ber_free(position);
    if (entry)
      cfg_msgfree(entry);
  }
  char ****positionCell() { return reinterpret_cast<char ****>(&position); }
};

} // namespace

bool ConfigFile::mergeAttributes(const char *fn, const char *sourceDn, const char *destDn, ConfigFile *other,
                                 bool changeDn) {
  // Both merges trace under the caller's scope; this one carries only the
  // debug lines, which name the caller.
  CM_SCOPE(0x27);
  WEVConfigUtils::CfgUtils *src = other->getCfgUtils();
  Walk walk;
  int rc = src->getFirstEntry(sourceDn, &walk.entry);
  if (rc != 0) {
    CM_ERROR("%s: getFirstEntry returned rc=%d\n", fn, rc);
    CM_RETURN_BOOL(false);
  }
  rc = src->getFirstAttribute(walk.entry, &walk.name.p, walk.positionCell());
  if (rc != 0) {
    CM_ERROR("%s: getFirstAttribute returned rc=%d\n", fn, rc);
    CM_RETURN_BOOL(false);
  }
  while (walk.name.p != nullptr) {
    const char *a = walk.name.p;
    const bool skipped = strcasecmp(a, "OBJECTCLASS") == 0 || strcasecmp(a, "orv-slapdVersion") == 0 ||
                         (changeDn && strcasecmp(a, "CN") == 0);
    if (!skipped) {
      Values o(other), n(this);
      rc = o.read(other, sourceDn, a);
      if (rc != 0) {
        CM_ERROR("%s: getParamArrayValueInfo(1) returned rc=%d\n", fn, rc);
        CM_RETURN_BOOL(false);
      }
      const int nrc = n.read(this, destDn, a);
      if (nrc == 0 && isMultiVal(walk.name.p)) {
        for (int k = 0; k < o.count; ++k) {
          if (holds(n, a, o.list[k]))
            continue;
          rc = m_cfgUtils.addValue(destDn, a, o.list[k]);
          if (rc != 0) {
            CM_ERROR("%s: addValue returned rc=%d, k=%d\n", fn, rc, k);
            CM_RETURN_BOOL(false);
          }
        }
      } else if (nrc == 0) {
        if (o.count > 0 && (n.count == 0 || strcmp(o.list[0], n.list[0]) != 0)) {
          rc = m_cfgUtils.setValue(destDn, a, o.list[0]);
          if (rc != 0) {
            CM_ERROR("%s: setValue returned rc=%d\n", fn, rc);
            CM_RETURN_BOOL(false);
          }
        }
      } else if (nrc == 16) {
        // The destination lacks the attribute: every value goes in, also
        // into an entry of another DN (stopping here would lose every
        // setting walked after it).
        for (int i = 0; i < o.count; ++i) {
          rc = m_cfgUtils.addValue(destDn, a, o.list[i]);
          if (rc != 0) {
            CM_ERROR("%s: addValue returned rc=%d, i=%d\n", fn, rc, i);
            CM_RETURN_BOOL(false);
          }
        }
      } else {
        CM_ERROR("%s: getParamArrayValueInfo(2) returned rc=%d\n", fn, nrc);
        CM_RETURN_BOOL(false);
      }
    }
    walk.name.reset();
    rc = src->getNextAttribute(walk.entry, &walk.name.p, walk.position);
    if (rc != 0) {
      CM_ERROR("%s: getNextAttribute returned rc=%d\n", fn, rc);
      CM_RETURN_BOOL(false);
    }
  }
  CM_RETURN_BOOL(true);
}

bool ConfigFile::mergeCfgEntry(char *dn, ConfigFile *other) {
  CM_SCOPE(0x16);
  CM_RETURN_BOOL(mergeAttributes("mergeCfgEntry", dn, dn, other, false));
}

bool ConfigFile::mergeChangeDnEntry(char *oldDn, char *newDn, ConfigFile *other) {
  CM_SCOPE(0x17);
  CM_RETURN_BOOL(mergeAttributes("mergeChangeDnEntry", oldDn, newDn, other, true));
}

bool ConfigFile::addCfgEntry(char *dn, ConfigFile *other) {
  CM_SCOPE(0x15);
  CM_RETURN_BOOL(copyEntry(dn, dn, other));
}

bool ConfigFile::copyEntry(const char *sourceDn, const char *dn, ConfigFile *other) {
  CM_SCOPE(0x28);
  WEVConfigUtils::CfgUtils *src = other->getCfgUtils();
  CStr cn;
  int rc = src->getParamValueInfo(sourceDn, "CN", &cn.p);
  // An entry copied under a new DN may have lost its cn to the comparison:
  // it is named by the new DN's value.
  if (rc == 16 && strcmp(sourceDn, dn) != 0) {
    const char *eq = strchr(dn, '='), *comma = strchr(dn, ',');
    if (eq && (!comma || eq < comma)) {
      cn.p = strndup(eq + 1, comma ? static_cast<size_t>(comma - eq - 1) : strlen(eq + 1));
      rc = cn.p ? 0 : 90;
    }
  }
  if (rc != 0) {
    CM_ERROR("addCfgEntry: gerParamValueInfo returned rc=%d\n", rc);
    CM_RETURN_BOOL(false);
  }
  Values classes(other);
  rc = classes.read(other, sourceDn, "OBJECTCLASS");
  if (rc != 0) {
    CM_ERROR("addCfgEntry: gerParamArrayValueInfo returned rc=%d\n", rc);
    CM_RETURN_BOOL(false);
  }
  if (classes.count == 0)
    CM_RETURN_BOOL(false);
  // The configuration interface would merge the add into an entry that is
  // there already.
  if (m_cfgUtils.doesEntryExists(dn)) {
    CM_ERROR("addCfgEntry: addEntry(1) returned rc=%d\n", 68);
    CM_RETURN_BOOL(false);
  }
  if (classes.count >= 2) {
    rc = m_cfgUtils.addEntry(dn, cn.p, classes.list[0], classes.list[1]);
    if (rc != 0) {
      CM_ERROR("addCfgEntry: addEntry(1) returned rc=%d\n", rc);
      CM_RETURN_BOOL(false);
    }
    for (int i = 2; i < classes.count; ++i) {
      rc = m_cfgUtils.addValue(dn, "OBJECTCLASS", classes.list[i]);
      if (rc != 0) {
        CM_ERROR("addCfgEntry: addValue(1) returned rc=%d, i=%d\n", rc, i);
        CM_RETURN_BOOL(false);
      }
    }
  } else {
    rc = m_cfgUtils.addEntry(dn, cn.p, classes.list[0], "TOP");
    if (rc != 0) {
      CM_ERROR("addCfgEntry: addEntry(2) returned rc=%d\n", rc);
      CM_RETURN_BOOL(false);
    }
  }
  // The copy goes on past a failed addition; the result tells of it.
  bool copied = true;
  Walk walk;
  if (src->getFirstEntry(sourceDn, &walk.entry) != 0 ||
      src->getFirstAttribute(walk.entry, &walk.name.p, walk.positionCell()) != 0)
    CM_RETURN_BOOL(false);
  while (walk.name.p != nullptr) {
    Values o(other), n(this);
    if (o.read(other, sourceDn, walk.name.p) == 0) {
      n.read(this, dn, walk.name.p);
      for (int i = 0; i < o.count; ++i) {
        if (holds(n, walk.name.p, o.list[i]))
          continue;
        rc = m_cfgUtils.addValue(dn, walk.name.p, o.list[i]);
        if (rc != 0) {
          CM_ERROR("addCfgEntry: addValue(2) for %s returned rc=%d, i=%d\n", walk.name.p, rc, i);
          copied = false;
        }
      }
    }
    walk.name.reset();
    if (src->getNextAttribute(walk.entry, &walk.name.p, walk.position) != 0)
      break;
  }
  CM_RETURN_BOOL(copied);
}

bool ConfigFile::replAddEntry(ConfigFile *other) {
  CM_SCOPE(0x21);
  WEVConfigUtils::CfgUtils *src = other->getCfgUtils();
  // The interface merges an add into an existing entry: an entry the
  // target has keeps its own object classes.
  int rc = m_cfgUtils.doesEntryExists(kMasterDn) ? 68
                                                 : m_cfgUtils.addEntry(kMasterDn, "MASTER SERVER", "TOP",
                                                                       "orv-slapdReplication");
  if (rc == 0) {
    rc = m_cfgUtils.addValue(kMasterDn, "OBJECTCLASS", "orv-slapdConfigEntry");
    if (rc != 0) {
      CM_ERROR("replAddEntry: addValue for %s returned rc=%d\n", "orv-slapdConfigEntry", rc);
      CM_RETURN_BOOL(false);
    }
    rc = m_cfgUtils.addValue(kMasterDn, "OBJECTCLASS", "ORV-SLAPDPENDINGMIGRATION");
    if (rc != 0) {
      CM_ERROR("replAddEntry: addValue for ORV-SLAPDPENDINGMIGRATION returned rc=%d\n", rc);
      CM_RETURN_BOOL(false);
    }
  }
  CStr dn, pw;
  rc = src->getParamValueInfo(kMasterDn, "orv-slapdMasterDN", &dn.p);
  if (rc == 0) {
    rc = src->getParamValueInfo(kMasterDn, "orv-slapdMasterPW", &pw.p);
    if (rc != 0) {
      CM_ERROR("replAddEntry: getParamValueInfo(replica) for %s returned rc=%d\n", "orv-slapdMasterPW", rc);
      CM_RETURN_BOOL(false);
    }
    rc = m_cfgUtils.addValue(kMasterDn, "ORV-SLAPDMIGRATIONINFO", "4.1 REPLICA");
    if (rc != 0) {
      CM_ERROR("replAddEntry: addValue(replica) for ORV-SLAPDMIGRATIONINFO returned rc=%d\n", rc);
      CM_RETURN_BOOL(false);
    }
  } else if (rc == 16) {
    rc = src->getParamValueInfo(kMasterDn, "orv-slapdPeerDN", &dn.p);
    if (rc != 0) {
      CM_ERROR("replAddEntry: getParamValueInfo(peer) for %s returned rc=%d\n", "orv-slapdPeerDN", rc);
      CM_RETURN_BOOL(false);
    }
    rc = m_cfgUtils.addValue(kMasterDn, "ORV-SLAPDMIGRATIONINFO", "4.1 PEER");
    if (rc != 0) {
      CM_ERROR("replAddEntry: addValue(peer) for ORV-SLAPDMIGRATIONINFO returned rc=%d\n", rc);
      CM_RETURN_BOOL(false);
    }
    rc = src->getParamValueInfo(kMasterDn, "orv-slapdPeerPW", &pw.p);
    if (rc != 0) {
      CM_ERROR("replAddEntry: getParamValueInfo(peer) for %s returned rc=%d\n", "orv-slapdPeerPW", rc);
      CM_RETURN_BOOL(false);
    }
  } else {
    CM_ERROR("replAddEntry: getParamArrayValueInfo(replica) for %s returned rc=%d\n", "orv-slapdMasterDN", rc);
    CM_RETURN_BOOL(false);
  }
  rc = m_cfgUtils.addValue(kMasterDn, "orv-slapdMasterDN", dn.p);
  if (rc != 0) {
    CM_ERROR("replAddEntry: addValue for %s returned rc=%d\n", "orv-slapdMasterDN", rc);
    CM_RETURN_BOOL(false);
  }
  rc = m_cfgUtils.addValue(kMasterDn, "orv-slapdMasterPW", pw.p);
  if (rc != 0) {
    CM_ERROR("replAddEntry: addValue for %s returned rc=%d\n", "orv-slapdMasterPW", rc);
    CM_RETURN_BOOL(false);
  }
  CStr referral;
  rc = src->getParamValueInfo(kMasterDn, "orv-slapdMasterReferral", &referral.p);
  if (rc == 0) {
    rc = m_cfgUtils.addValue(kMasterDn, "orv-slapdMasterReferral", referral.p);
    if (rc != 0) {
      CM_ERROR("replAddEntry: addValue for %s returned rc=%d\n", "orv-slapdMasterReferral", rc);
      CM_RETURN_BOOL(false);
    }
  } else if (rc != 16) {
    CM_ERROR("replAddEntry: getParamValueInfo for %s returned rc=%d\n", "orv-slapdMasterReferral", rc);
    CM_RETURN_BOOL(false);
  }
  CM_RETURN_BOOL(true);
}
