#!/usr/bin/python3
"""sample_ldif.py - writes a generated sample directory as LDIF.

  sample_ldif.py [--entries 10000] [--suffix o=sample] [--seed 1] [--access] [--group-members N] [-o FILE]

The directory has exactly --entries entries: the suffix entry, units
People, Groups and one per department, people spread over the departments
(uid, names, mail, telephone number, title, employee number and a password
"pw-<uid>"), and groups of people, each group under ou=Groups. The same
seed always gives the same file. scripts/instance.py can add it in place of
share/sample/sample.ldif (the suffix is written as given).

--access adds what exercises the store's access control and group tables,
within the same number of entries: ACL entries on the department units
granting their group read access (propagated below), every person the
owner of its entry, nested groups (each tenth group names the next one
with orv-memberGroup), one group "everyone" of up to 10,000 members, one
person whose entry text is over 24,004 bytes (30 long descriptions), and
values holding the load files' delimiter "|".

--group-members N adds one entry more: the group "big" under ou=Groups with
N members "uid=memberK, ou=People, <suffix>" (K from 0; names only, no
entries of their own), for loading a group of any size.
"""
import argparse
import random
import sys

GIVEN = ["Alice", "Bob", "Carol", "David", "Erin", "Frank", "Grace", "Heidi", "Ivan", "Judy", "Karl", "Laura",
         "Mallory", "Niaj", "Olivia", "Peggy", "Rupert", "Sybil", "Trent", "Uma", "Victor", "Wendy", "Xavier",
         "Yvonne", "Zoe"]
FAMILY = ["Jones", "Smith", "Brown", "Green", "White", "Black", "Taylor", "Walker", "Young", "King", "Wright",
          "Scott", "Hill", "Moore", "Clark", "Lewis", "Hall", "Allen", "Baker", "Adams", "Nelson", "Carter"]
DEPARTMENTS = ["Engineering", "Sales", "Marketing", "Finance", "Support", "Research", "Legal", "Operations"]
TITLES = ["Engineer", "Manager", "Analyst", "Director", "Consultant", "Technician", "Administrator"]
GROUP_EVERY = 50  # one group per this many people


def entry(dn, attrs):
    lines = ["dn: " + dn]
    for name, values in attrs:
        for v in values if isinstance(values, list) else [values]:
            lines.append("%s: %s" % (name, v))
    return "\n".join(lines) + "\n"


def generate(entries, suffix, seed, access=False):
    """The entries as LDIF texts, exactly `entries` of them (at least the
    suffix, its two units and the departments)."""
    rng = random.Random(seed)
    rdn_attr, _, rdn_value = suffix.split(",")[0].partition("=")
    top = {"o": "organization", "dc": "domain", "ou": "organizationalUnit"}.get(rdn_attr.strip().lower())
    if top is None:
        raise SystemExit("sample_ldif: the suffix must start with o=, dc= or ou=")
    out = [entry(suffix, [("objectclass", ["top", top]), (rdn_attr.strip(), rdn_value.strip()),
                          ("description", "A generated sample directory")] if top != "domain" else
                 [("objectclass", ["top", top]), (rdn_attr.strip(), rdn_value.strip())])]
    people_dn, groups_dn = "ou=People, " + suffix, "ou=Groups, " + suffix
    for dn, ou in ((people_dn, "People"), (groups_dn, "Groups")):
        out.append(entry(dn, [("objectclass", ["top", "organizationalUnit"]), ("ou", ou)]))
    for n, d in enumerate(DEPARTMENTS):
        attrs = [("objectclass", ["top", "organizationalUnit"]), ("ou", d)]
        if access:
            # The department's group (made below) reads its people.
            attrs += [("aclentry", "group:cn=group%04d, %s:normal:rsc" % (n, groups_dn)), ("aclpropagate", "TRUE")]
        out.append(entry("ou=%s, %s" % (d, people_dn), attrs))
    left = entries - len(out) - (1 if access else 0)
    if left < 0:
        raise SystemExit("sample_ldif: --entries must be at least %d" % len(out))
    groups = left // (GROUP_EVERY + 1)
    if access and groups < len(DEPARTMENTS):
        raise SystemExit("sample_ldif: --access needs at least %d entries" % (len(out) + 1 + len(DEPARTMENTS) *
                                                                               (GROUP_EVERY + 1)))
    people = []
    for i in range(left - groups):
        given, family = rng.choice(GIVEN), rng.choice(FAMILY)
        uid = "%s%s%05d" % (given[0].lower(), family.lower(), i)
        dn = "uid=%s, ou=%s, %s" % (uid, DEPARTMENTS[i % len(DEPARTMENTS)], people_dn)
        people.append(dn)
        attrs = [
            ("objectclass", ["top", "person", "organizationalPerson", "inetOrgPerson"]),
            ("uid", uid), ("cn", "%s %s" % (given, family)), ("sn", family), ("givenname", given),
            ("mail", "%s@example.com" % uid), ("telephonenumber", "+1 555 %04d" % (i % 10000)),
            ("title", rng.choice(TITLES)), ("employeenumber", str(100000 + i)),
            ("departmentnumber", DEPARTMENTS[i % len(DEPARTMENTS)]), ("userpassword", "pw-" + uid)]
        if access:
            attrs.append(("entryowner", "access-id:" + dn))
            if i % 100 == 0:
                attrs.append(("description", "shift %d|%d" % (i % 3, i % 7)))
            if i == 0:
                # An entry text over 24,004 bytes: 30 values of 900.
                attrs.append(("description", ["part %02d " % k + "x" * 892 for k in range(30)]))
        out.append(entry(dn, attrs))
    for g in range(groups):
        if access and g < len(DEPARTMENTS):
            # The department group: some people of its department.
            dept = [p for k, p in enumerate(people) if k % len(DEPARTMENTS) == g]
            members = dept[:2 + g % 9]
        else:
            members = sorted(set(rng.sample(people, min(len(people), 2 + g % 9)))) if people else []
        classes = ["top", "groupOfNames"]
        attrs = [("cn", "group%04d" % g), ("member", members or [suffix])]
        if access and g % 10 == 0 and g + 1 < groups:
            classes.append("orv-nestedGroup")
            attrs.append(("orv-memberGroup", "cn=group%04d, %s" % (g + 1, groups_dn)))
        out.append(entry("cn=group%04d, %s" % (g, groups_dn), [("objectclass", classes)] + attrs))
    if access:
        out.append(entry("cn=everyone, " + groups_dn, [("objectclass", ["top", "groupOfNames"]), ("cn", "everyone"),
                                                       ("member", people[:10000] or [suffix])]))
    return out


def big_group(suffix, members):
    """The group "big" of the given number of members, as LDIF lines."""
    yield "dn: cn=big, ou=Groups, %s\nobjectclass: top\nobjectclass: groupOfNames\ncn: big\n" % suffix
    for k in range(members):
        yield "member: uid=member%d, ou=People, %s\n" % (k, suffix)


def main():
    p = argparse.ArgumentParser(description="Write a generated sample directory as LDIF.")
    p.add_argument("--entries", type=int, default=10000)
    p.add_argument("--suffix", default="o=sample")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--access", action="store_true",
                   help="add ACLs, entry owners, nested groups, a 10,000-member group, a long entry and values "
                        "holding the delimiter")
    p.add_argument("--group-members", type=int, default=0, metavar="N",
                   help="add the group cn=big of N members under ou=Groups")
    p.add_argument("-o", "--output", help="the file to write (default: standard output)")
    args = p.parse_args()
    text = "\n".join(generate(args.entries, args.suffix, args.seed, args.access))
    f = open(args.output, "w") if args.output else sys.stdout
    f.write(text)
    if args.group_members:
        f.write("" if text.endswith("\n\n") else "\n")
        f.writelines(big_group(args.suffix, args.group_members))
        f.write("\n")
    if args.output:
        f.close()


if __name__ == "__main__":
    main()
