// Every value that looks like a secret is assembled here at run time from a prefix and filler, so
// no key-shaped literal is kept in the sources.
import { describe, expect, it } from "vitest";
import {
  SECRET_PATTERNS,
  analyzeExportSecurity,
  applyExportOption,
  replaceWithPlaceholder,
  scanSecrets,
  uniqueVariableName,
  variableFromSecret,
  type DetectedSecret,
} from "./secretScanner";

const rep = (chars: string, count: number) => chars.repeat(Math.ceil(count / chars.length)).slice(0, count);
const alnum = (count: number) => rep("aB3dE5gH7jK9", count);
const hex = (count: number) => rep("0a1b2c3d4e5f6789", count);
const upper = (count: number) => rep("Q7W2E9R4", count);
const join = (...parts: string[]) => parts.join("");

const jwtHead = join("eyJhbGciOiJIUzI1Ni", "IsInR5cCI6IkpXVCJ9");
const azureKey = rep("AbCd0123+/", 86) + "==";

// [suggested name, command, the exact finding]
const CASES: [string, string, string][] = [
  ["STRIPE_API_KEY", `export K=${join("sk_", "live_", alnum(24))}`, join("sk_", "live_", alnum(24))],
  ["STRIPE_TEST_KEY", `x ${join("sk_", "test_", alnum(30))} y`, join("sk_", "test_", alnum(30))],
  ["AWS_ACCESS_KEY_ID", `aws ${join("AK", "IA", upper(16))}`, join("AK", "IA", upper(16))],
  ["GITHUB_TOKEN", `gh ${join("gh", "p_", alnum(36))}`, join("gh", "p_", alnum(36))],
  ["GITHUB_OAUTH_TOKEN", `gh ${join("gh", "o_", alnum(36))}`, join("gh", "o_", alnum(36))],
  ["SLACK_TOKEN", `s ${join("xo", "xb-", "1234-5678-abcd")}`, join("xo", "xb-", "1234-5678-abcd")],
  ["GOOGLE_API_KEY", `g ${join("AI", "za", rep("a_b-C", 35))}`, join("AI", "za", rep("a_b-C", 35))],
  ["SQUARE_ACCESS_TOKEN", `q ${join("sq0", "atp-", rep("x_Y-", 22))}`, join("sq0", "atp-", rep("x_Y-", 22))],
  ["OPENAI_API_KEY", `o ${join("sk", "-", alnum(48))}`, join("sk", "-", alnum(48))],
  ["NPM_TOKEN", `n ${join("np", "m_", alnum(36))}`, join("np", "m_", alnum(36))],
  ["GITLAB_TOKEN", `l ${join("gl", "pat-", rep("x_Y-", 20))}z`, join("gl", "pat-", rep("x_Y-", 20), "z")],
  ["DIGITALOCEAN_TOKEN", `d ${join("do", "p_v1_", hex(64))}`, join("do", "p_v1_", hex(64))],
  ["DIGITALOCEAN_OAUTH_TOKEN", `d ${join("do", "o_v1_", hex(64))}`, join("do", "o_v1_", hex(64))],
  ["TWILIO_API_KEY", `t ${join("S", "K", hex(32))}`, join("S", "K", hex(32))],
  ["TWILIO_ACCOUNT_SID", `t ${join("A", "C", hex(32))}`, join("A", "C", hex(32))],
  [
    "SENDGRID_API_KEY",
    `s ${join("S", "G.", rep("a_b-", 22), ".", rep("c_d-", 42), "e")}`,
    join("S", "G.", rep("a_b-", 22), ".", rep("c_d-", 42), "e"),
  ],
  ["MAILCHIMP_API_KEY", `m ${join(hex(32), "-us", "12")}`, join(hex(32), "-us", "12")],
  [
    "DISCORD_BOT_TOKEN",
    `b ${join("M", alnum(23), ".", "ab_-cd", ".", rep("x_y-", 26), "z")}`,
    join("M", alnum(23), ".", "ab_-cd", ".", rep("x_y-", 26), "z"),
  ],
  [
    "DISCORD_WEBHOOK_URL",
    `curl ${join("https://", "discord.com", "/api/webhooks/", "123456", "/", "tok_EN-x")}`,
    join("https://", "discord.com", "/api/webhooks/", "123456", "/", "tok_EN-x"),
  ],
  ["TELEGRAM_BOT_TOKEN", `t ${join("123456789", ":", rep("a_B-", 34), "c")}`, join("123456789", ":", rep("a_B-", 34), "c")],
  ["CLOUDFLARE_API_TOKEN", `t=${rep("a_B-c", 40)} # Cloudflare`, rep("a_B-c", 40)],
  ["DATADOG_API_KEY", `k=${hex(32).toUpperCase()} for DataDog`, hex(32).toUpperCase()],
  [
    "SENTRY_DSN",
    `dsn ${join("https://", hex(32), "@o123", ".ingest.", "sentry.io", "/456")}`,
    join("https://", hex(32), "@o123", ".ingest.", "sentry.io", "/456"),
  ],
  ["SHOPIFY_ACCESS_TOKEN", `s ${join("shp", "at_", hex(32))}`, join("shp", "at_", hex(32))],
  ["SHOPIFY_SHARED_SECRET", `s ${join("shp", "ss_", hex(32))}`, join("shp", "ss_", hex(32))],
  ["ALGOLIA_API_KEY", `k=${hex(32)} algolia`, hex(32)],
  ["SUPABASE_ANON_KEY", `a ${join(jwtHead, ".", "payload1", ".", "sig_nature")}`, join(jwtHead, ".", "payload1", ".", "sig_nature")],
  ["PAGERDUTY_TOKEN", `p=${rep("a+b_C", 20)} pagerduty`, rep("a+b_C", 20)],
  ["VERCEL_TOKEN", `v=${alnum(24)} vercel`, alnum(24)],
  ["NETLIFY_AUTH_TOKEN", `n=${rep("a_b-C", 45)} netlify`, rep("a_b-C", 45)],
  [
    "AZURE_STORAGE_KEY",
    `DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=${azureKey};EndpointSuffix=x`,
    azureKey,
  ],
  ["ANTHROPIC_API_KEY", `a ${join("sk-", "ant-", rep("aB3-", 92))}`, join("sk-", "ant-", rep("aB3-", 92)).replace(/-+$/, "")],
  ["HUGGINGFACE_TOKEN", `h ${join("h", "f_", alnum(34))}`, join("h", "f_", alnum(34))],
  ["LINEAR_API_KEY", `l ${join("lin", "_api_", alnum(40))}`, join("lin", "_api_", alnum(40))],
  ["NOTION_TOKEN", `n ${join("sec", "ret_", alnum(43))}`, join("sec", "ret_", alnum(43))],
  ["DOPPLER_TOKEN", `d ${join("dp", ".st.", "prd_abc")}`, join("dp", ".st.", "prd_abc")],
  ["BEARER_TOKEN", `curl -H "Authorization: Bearer ${rep("a.b_c-D", 24)}"`, rep("a.b_c-D", 24)],
  ["API_TOKEN", `x token="${rep("ab.c_", 16)}"`, rep("ab.c_", 16)],
  ["API_KEY", `x Api_Key: ${rep("ab.c-", 18)}`, rep("ab.c-", 18)],
  ["DB_PASSWORD", "psql postgres://admin:longpassword1@db:5432/app", "longpassword1"],
  ["PASSWORD", "login password=veryverylong", "veryverylong"],
  ["PASSWORD", "mysql -u root -p'supersecret99'", "supersecret99"],
  ["PASSWORD", "tool --password  hunter2hunter2", "hunter2hunter2"],
  ["MONGODB_URI", "mongosh mongodb+srv://me:pw@cluster.net/db", "mongodb+srv://me:pw@cluster.net/db"],
  ["MYSQL_URI", "x mysql://u:pw@h/db", "mysql://u:pw@h/db"],
  ["DATABASE_URL", "psql postgres://admin:short@db:5432/app", "postgres://admin:short@db:5432/app"],
  ["REDIS_URL", "redis-cli -u redis://:pw@cache:6379", "redis://:pw@cache:6379"],
  ["AWS_SECRET_ACCESS_KEY", `git show ${hex(40)}`, hex(40)],
  ["PRIVATE_KEY", `echo "${join("-----BEGIN ", "OPENSSH ", "PRIVATE KEY-----")}"`, join("-----BEGIN ", "OPENSSH ", "PRIVATE KEY-----")],
];

describe("scanSecrets: each form", () => {
  it("has 49 forms", () => {
    expect(SECRET_PATTERNS).toHaveLength(49);
  });

  it.each(CASES)("%s in %j", (name, command, value) => {
    const findings = scanSecrets(command);
    expect(findings.map((f) => [f.suggestedVarName, f.value])).toEqual([[name, value]]);
    const finding = findings[0]!;
    expect(command.slice(finding.startIndex, finding.endIndex)).toBe(value);
  });

  // Near misses: none of these is a finding.
  it.each([
    ["too short Stripe key", `x ${join("sk_", "live_", alnum(23))}`],
    ["lower-case AWS id", `x ${join("AK", "IA", upper(16).toLowerCase())}`],
    ["GitHub token of 35", `x ${join("gh", "p_", alnum(35))}`],
    ["token glued to a word", `x${join("gh", "p_", alnum(36))}`],
    ["upper-case DigitalOcean hex", `x ${join("do", "p_v1_", hex(64).toUpperCase())}`],
    ["Cloudflare-shaped token without the name", `t=${rep("a_B-c", 40).replace(/[-_]/g, "x").slice(0, 39)}`],
    ["Datadog hex on another line", `k=${hex(32)}\ndatadog`],
    ["password placeholder in an address", "psql postgres://admin:${DB_PASS}@db/app"],
    ["short password flag", "mysql -p short"],
    ["plain command", "ls -la /tmp && git status"],
    ["public key marker", join("-----BEGIN ", "PUBLIC KEY-----")],
    ["Bearer too short", "Bearer abc123"],
    ["placeholder after token=", "curl token=${API_TOKEN_VALUE_X}"],
  ])("nothing for %s", (_label, command) => {
    expect(scanSecrets(command)).toEqual([]);
  });
});

describe("scanSecrets: priority and order", () => {
  it("reports an address's long password alone, not the whole address", () => {
    const findings = scanSecrets("psql postgresql://admin:s3cretpassword@db/app");
    expect(findings.map((f) => f.suggestedVarName)).toEqual(["DB_PASSWORD"]);
  });

  it("reports mkdir -p with a long path as a password", () => {
    expect(scanSecrets("mkdir -p /var/lib/app/data").map((f) => [f.suggestedVarName, f.value])).toEqual([
      ["PASSWORD", "/var/lib/app/data"],
    ]);
  });

  it("orders findings by position whatever the form order", () => {
    const aws = join("AK", "IA", upper(16));
    const stripe = join("sk_", "live_", alnum(24));
    const command = `a=${aws} b=${stripe}`;
    const findings = scanSecrets(command);
    expect(findings.map((f) => f.suggestedVarName)).toEqual(["AWS_ACCESS_KEY_ID", "STRIPE_API_KEY"]);
    expect(findings[0]!.startIndex).toBe(2);
    expect(findings[1]!.startIndex).toBe(command.indexOf(stripe));
  });

  it("finds repeated secrets separately", () => {
    const token = join("gh", "p_", alnum(36));
    expect(scanSecrets(`${token} ${token}`).map((f) => f.startIndex)).toEqual([0, token.length + 1]);
  });
});

describe("conversion helpers", () => {
  const finding: DetectedSecret = {
    type: "connectionString",
    value: "redis://:pw@h:1",
    startIndex: 5,
    endIndex: 20,
    suggestedVarName: "REDIS_URL",
    confidence: "high",
  };

  it("picks the first free name", () => {
    expect(uniqueVariableName(finding, [])).toBe("REDIS_URL");
    expect(uniqueVariableName(finding, ["REDIS_URL"])).toBe("REDIS_URL_1");
    expect(uniqueVariableName(finding, ["REDIS_URL", "REDIS_URL_1"])).toBe("REDIS_URL_2");
  });

  it("replaces the finding's characters with a placeholder", () => {
    expect(replaceWithPlaceholder("x -u redis://:pw@h:1 ping", finding, "REDIS_URL")).toBe("x -u ${REDIS_URL} ping");
  });

  it("builds a secret variable from a connection string", () => {
    expect(variableFromSecret(finding, "R")).toEqual({
      name: "R",
      type: "secret",
      defaultValue: "redis://:pw@h:1",
      options: [],
      description: "connectionString (auto-detected)",
    });
  });
});

describe("export report", () => {
  const snippets = [
    {
      id: "1",
      title: "vars",
      command: "login ${user} ${pass}",
      variables: [
        { name: "user", type: "text" as const, defaultValue: "me", options: [] },
        { name: "pass", type: "password" as const, defaultValue: "pw", options: [] },
        { name: "tok", type: "token" as const, options: [] },
      ],
    },
    { id: "2", title: "hard", command: `gh ${join("gh", "p_", alnum(36))}`, variables: null },
    { id: "3", title: "clean", command: "ls", variables: [] },
  ];

  it("counts issues per snippet", () => {
    expect(analyzeExportSecurity(snippets)).toEqual({
      totalSnippets: 3,
      snippetsWithSensitiveVars: 1,
      snippetsWithHardcodedSecrets: 1,
      details: [
        { snippetId: "1", snippetTitle: "vars", issues: ["sensitiveVariable"], sensitiveVarNames: ["pass"] },
        { snippetId: "2", snippetTitle: "hard", issues: ["hardcodedSecret"], hardcodedSecretCount: 1 },
      ],
    });
  });

  it("exports all, excludes or redacts", () => {
    const report = analyzeExportSecurity(snippets);
    expect(applyExportOption(snippets, report, "all")).toEqual(snippets);
    expect(applyExportOption(snippets, report, "exclude").map((s) => s.id)).toEqual(["3"]);
    const redacted = applyExportOption(snippets, report, "redact");
    expect(redacted[0]!.variables).toEqual([
      { name: "user", type: "text", defaultValue: "me", options: [] },
      { name: "pass", type: "password", defaultValue: "[REDACTED]", options: [] },
      { name: "tok", type: "token", options: [] },
    ]);
    expect(redacted[1]!.command).toBe(snippets[1]!.command);
    expect(snippets[0]!.variables![1]!.defaultValue).toBe("pw");
  });
});
