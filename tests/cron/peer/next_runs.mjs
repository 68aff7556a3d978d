// Prints croner's next run for every case of ../next_run_cases.json, as a JSON list of epoch
// milliseconds (null for none). Five-field expressions get the same normalisation as ours
// ("0 " + fields + " *"); croner runs in 7-part mode, Sunday = 1, day of month AND day of week.
import { readFileSync } from "node:fs";
import { Cron } from "croner";

const cases = JSON.parse(readFileSync(new URL("../next_run_cases.json", import.meta.url), "utf8"));

function toCron7(expression) {
  const fields = expression.trim().split(/\s+/);
  return fields.length === 5 && fields[0] !== "" ? `0 ${expression.trim()} *` : expression;
}

// Zone names count only in their exact spelling; Intl also takes other letter cases (and may
// answer with an older canonical alias, e.g. Asia/Calcutta for Asia/Kolkata).
function knownZone(name) {
  if (!name) return false;
  try {
    const resolved = new Intl.DateTimeFormat("en-US", { timeZone: name }).resolvedOptions().timeZone;
    return resolved === name || resolved.toLowerCase() !== name.toLowerCase();
  } catch {
    return false;
  }
}

const results = cases.map(({ expression, timezone, now }) => {
  const pattern = toCron7(expression);
  const options = {
    timezone: knownZone(timezone) ? timezone : "UTC",
    domAndDow: true,
    alternativeWeekdays: true,
    sloppyRanges: true,
    fixedTimeRule: "no-wildcard",
    mode: pattern.trim().startsWith("@") ? "auto" : "6-or-7-parts",
  };
  try {
    const next = new Cron(pattern, options).nextRun(new Date(now));
    return next ? next.getTime() : null;
  } catch (error) {
    return { error: String(error.message ?? error) };
  }
});
process.stdout.write(JSON.stringify(results) + "\n");
