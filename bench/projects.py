#!/usr/bin/env python3
"""Writes the answer of /my/projects with N project records of realistic shape
(about 1.3 KB each: repositories, memberships, members the tool does not know).

    bench/projects.py N out.json
"""
import json
import sys


def project(i):
    pid = f"prj-{i:08d}"
    return {
        "id": pid,
        "name": f"Project {i}",
        "slug": f"project-{i}",
        "description": "A project of the benchmark with a description of ordinary length.",
        "organizationId": f"org-{i % 50:04d}",
        "organizationSlug": f"org-{i % 50}",
        "gitlabGroupPath": f"group/project-{i}",
        "hostingMode": "managed",
        "accessLevel": "maintainer",
        "createdAt": "2026-01-02T03:04:05Z",
        "updatedAt": "2026-02-03T04:05:06.123456Z",
        "repositories": [
            {
                "id": f"{pid}-web",
                "type": "frontend",
                "techStack": "nextjs",
                "name": "web",
                "repositoryName": f"project-{i}-web",
                "gitlabPath": f"group/project-{i}/web",
                "webProdDomain": f"project-{i}.example.test",
                "webEnabled": True,
                "redirectDomains": [f"www.project-{i}.example.test"],
                "internalPipelineRef": {"id": i, "stage": "deploy", "tags": ["a", "b"]},
            },
            {
                "id": f"{pid}-api",
                "type": "backend",
                "techStack": "node",
                "name": "api",
                "repositoryName": f"project-{i}-api",
                "backendUrl": f"https://api.project-{i}.example.test",
                "hasDatabase": True,
                "smtpEnabled": False,
                "costCenter": 1234.5,
            },
        ],
        "projectMembers": [
            {"userId": f"user-{i % 97}", "accessLevel": "maintainer"},
            {"userId": f"user-{(i + 3) % 97}", "accessLevel": "developer"},
        ],
        "sshCredential": {"id": f"cred-{i % 7}", "name": "deploy key", "slug": "deploy", "type": "ssh"},
        "memberships": [
            {"userId": f"user-{i % 97}", "accessLevel": "maintainer"},
            {"userId": f"user-{(i + 1) % 97}", "accessLevel": "developer"},
        ],
        "legacyFlags": {"migrated": True, "shard": i % 16, "notes": None},
    }


def main():
    n = int(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        out.write("[")
        for i in range(n):
            if i:
                out.write(",")
            out.write(json.dumps(project(i), separators=(",", ":")))
        out.write("]")


if __name__ == "__main__":
    main()
