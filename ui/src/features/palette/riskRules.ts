// The risk rules checked before a command is copied or pasted. The first matching rule of the
// highest matching level wins; "critical" and "high" ask for confirmation.

export type RiskLevel = "critical" | "high" | "medium" | "low";

export interface RiskRule {
  level: RiskLevel;
  pattern: RegExp;
  title: string;
  description: string;
  suggestion?: string;
}

const REMOTE_SCRIPT = {
  title: "Execute remote script",
  description: "Directly executing remote scripts poses security risks",
  suggestion: "Download and review the script first",
} as const;

const ADMIN = {
  title: "Requires admin privileges",
  description: "This command will run with administrator privileges",
} as const;

export const RISK_RULES: readonly RiskRule[] = [
  {
    level: "critical",
    pattern: /rm\s+(-[rRfF]+\s+)*[/~]/i,
    title: "Delete system directory",
    description: "This command may delete all files in system or home directory",
    suggestion: "Verify the target path is correct",
  },
  {
    level: "critical",
    pattern: /rm\s+(-[rRfF]+\s+)+\*/,
    title: "Recursive deletion",
    description: "This command will recursively delete all files in the directory",
    suggestion: "Verify the target path is correct",
  },
  { level: "high", pattern: /curl\s+.*\|\s*(ba)?sh/i, ...REMOTE_SCRIPT },
  { level: "high", pattern: /wget\s+.*\|\s*(ba)?sh/i, ...REMOTE_SCRIPT },
  { level: "high", pattern: /curl\s+.*-o\s*-.*\|\s*(ba)?sh/i, ...REMOTE_SCRIPT },
  {
    level: "high",
    pattern: /chmod\s+(-[rR]+\s+)?777/i,
    title: "Overly permissive",
    description: "777 permissions allow anyone to read, write, and execute",
    suggestion: "Consider using 755 or 644",
  },
  {
    level: "high",
    pattern: /chmod\s+(-[rR]+\s+)?a\+[rwx]+/i,
    title: "Overly permissive",
    description: "Adding permissions for all users may pose security risks",
    suggestion: "Consider setting more precise permissions",
  },
  {
    level: "high",
    pattern: /mkfs\./i,
    title: "Disk formatting",
    description: "This operation will erase all data on the disk",
    suggestion: "Verify the target disk is correct",
  },
  {
    level: "high",
    pattern: /dd\s+.*of=\/dev\//i,
    title: "Disk overwrite",
    description: "This operation may overwrite disk data causing data loss",
    suggestion: "Verify the target device is correct",
  },
  {
    level: "high",
    pattern: /git\s+push\s+.*--force/i,
    title: "Git force push",
    description: "Force push may overwrite remote history",
    suggestion: "Consider using --force-with-lease",
  },
  {
    level: "high",
    pattern: /git\s+reset\s+--hard/i,
    title: "Git hard reset",
    description: "This operation will discard all uncommitted changes",
    suggestion: "Ensure no changes need to be preserved",
  },
  {
    level: "medium",
    pattern: /:\(\)\{.*\}.*:/,
    title: "Fork Bomb",
    description: "This command will exhaust system resources",
  },
  {
    level: "medium",
    pattern: /while\s+true.*do/i,
    title: "Infinite loop",
    description: "This command may cause an infinite loop",
    suggestion: "Ensure proper termination conditions",
  },
  {
    level: "medium",
    pattern: /nc\s+-[el]/i,
    title: "Network listener",
    description: "Netcat listen mode may expose your system",
    suggestion: "Verify the purpose and target port",
  },
  {
    level: "medium",
    pattern: /iptables\s+-[FX]/i,
    title: "Clear firewall rules",
    description: "This operation will clear firewall settings",
    suggestion: "Ensure this won't affect system security",
  },
  { level: "low", pattern: /\bsudo\b/, ...ADMIN },
  {
    level: "low",
    pattern: /\bsu\s+-/,
    title: "Switch user",
    description: "This command will switch to another user",
  },
  { level: "low", pattern: /\bdoas\b/, ...ADMIN },
];

const LEVEL_WEIGHT: Record<RiskLevel, number> = { critical: 4, high: 3, medium: 2, low: 1 };

/** The first matching rule of the highest matching level, or null. */
export function detectRisk(command: string): RiskRule | null {
  let found: RiskRule | null = null;
  for (const rule of RISK_RULES) {
    if (found && LEVEL_WEIGHT[rule.level] <= LEVEL_WEIGHT[found.level]) continue;
    if (rule.pattern.test(command)) found = rule;
  }
  return found;
}

export function needsRiskConfirmation(level: RiskLevel | string): boolean {
  return level === "critical" || level === "high";
}
