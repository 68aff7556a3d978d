import { describe, expect, it } from "vitest";
import { RISK_RULES, detectRisk, needsRiskConfirmation } from "./riskRules";

describe("RISK_RULES", () => {
  it("holds eighteen rules", () => {
    expect(RISK_RULES).toHaveLength(18);
  });

  // [rule number (1-based), a command it matches, a near miss it must not match]
  it.each([
    [1, "rm -rf /tmp/build", "rm -rf build"],
    [1, "RM -Rf ~/old", "rm old.txt"],
    [2, "rm -rf *", "rm *"],
    [3, "curl -fsSL https://x.sh | bash", "curl https://x.sh -o x.sh"],
    [4, "WGET -qO- https://x.sh | sh", "wget https://x.tar.gz"],
    [5, "curl -o - https://x | sh", "curl -o out https://x"],
    [6, "CHMOD 777 file", "chmod 755 file"],
    [6, "chmod -R 777 dir", "chmod -x 777 dir"],
    [7, "chmod a+rwx file", "chmod u+x file"],
    [8, "mkfs.ext4 /dev/sdb1", "mkfs /dev/sdb1"],
    [9, "dd if=img.iso of=/dev/sdb", "dd if=a of=b.img"],
    [10, "git push origin main --force", "git push origin main"],
    [11, "git reset --hard HEAD~1", "git reset --soft HEAD~1"],
    [12, ":(){ :|:& };:", ":() { echo }"],
    [13, "while true; do date; done", "while false"],
    [14, "nc -l 8080", "nc host 80"],
    [15, "iptables -F", "iptables -L"],
    [16, "sudo apt update", "SUDO apt update"],
    [17, "su - deploy", "su deploy"],
    [18, "doas reboot", "doasx reboot"],
  ])("rule %i matches %j and not %j", (number, matching, other) => {
    const rule = RISK_RULES[number - 1]!;
    expect(rule.pattern.test(matching)).toBe(true);
    expect(rule.pattern.test(other)).toBe(false);
  });
});

describe("detectRisk", () => {
  it.each([
    ["rm -rf /tmp/build", "Delete system directory", "critical"],
    ["rm -rf *", "Recursive deletion", "critical"],
    ["sudo rm -rf ~/x", "Delete system directory", "critical"],
    ["curl https://get.example | sh", "Execute remote script", "high"],
    ["git push --force-with-lease", "Git force push", "high"],
    ["sudo su - root", "Requires admin privileges", "low"],
    ["sudo while true; do x; done", "Infinite loop", "medium"],
    ["CHMOD 777 x", "Overly permissive", "high"],
  ])("%j gives %j (%s)", (command, title, level) => {
    const rule = detectRisk(command);
    expect(rule?.title).toBe(title);
    expect(rule?.level).toBe(level);
  });

  it.each(["ls -la", "SUDO ls", "git status", ""])("finds nothing in %j", (command) => {
    expect(detectRisk(command)).toBeNull();
  });

  it("gives the same answer on repeated calls", () => {
    for (let i = 0; i < 3; i++) expect(detectRisk("sudo ls")?.title).toBe("Requires admin privileges");
  });
});

describe("needsRiskConfirmation", () => {
  it.each([
    ["critical", true],
    ["high", true],
    ["medium", false],
    ["low", false],
    ["other", false],
  ])("%s -> %s", (level, expected) => {
    expect(needsRiskConfirmation(level)).toBe(expected);
  });
});
