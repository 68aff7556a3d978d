// Crash reports of the page through the crash-reporting client: every error, no traces, no
// breadcrumbs, no request bodies, no e-mail or name; texts and extras pass the redaction. The
// client's code loads only when reports are configured, after the page has started.
import { loadServicesConfig } from "../../lib/host";
import { allowedExtras, bareAddress, redactHeaders, redactKeys, scrubText } from "./redaction";

declare const __TESSARY_RELEASE__: string;

export const IGNORED_ERRORS = [
  "ResizeObserver loop limit exceeded",
  "ResizeObserver loop completed with undelivered notifications",
  "Failed to fetch",
  "NetworkError",
  "Load failed",
  "AbortError",
];

const DROPPED_INTEGRATIONS = ["Breadcrumbs", "BrowserSession"];

let homeFolder: string | null = null;
let started = false;
let client: typeof import("@sentry/browser") | null = null;

/** The parts of a report this module changes (the client's event has more). */
export interface ReportEvent {
  message?: string;
  exception?: { values?: { type?: string; value?: string }[] };
  request?: { url?: string; headers?: Record<string, string>; data?: unknown; cookies?: unknown; query_string?: unknown };
  extra?: Record<string, unknown>;
  user?: { id?: string | number; email?: string; username?: string; ip_address?: string | null };
  breadcrumbs?: unknown[];
  contexts?: Record<string, unknown>;
  tags?: Record<string, unknown>;
}

/** The report as it may leave: redacted, without bodies, breadcrumbs or personal data. */
export function prepareReport<T extends ReportEvent>(event: T, home: string | null): T {
  if (event.message) event.message = scrubText(event.message, home);
  for (const value of event.exception?.values ?? []) {
    if (value.value) value.value = scrubText(value.value, home);
  }
  if (event.request) {
    const request = event.request;
    delete request.data;
    delete request.cookies;
    delete request.query_string;
    if (request.url) request.url = scrubText(bareAddress(request.url), home);
    if (request.headers) request.headers = redactHeaders(request.headers);
  }
  if (event.extra) event.extra = allowedExtras(event.extra, home);
  if (event.contexts) event.contexts = redactKeys(event.contexts) as Record<string, unknown>;
  if (event.user) event.user = event.user.id !== undefined ? { id: event.user.id } : {};
  delete event.breadcrumbs;
  return event;
}

function release(): string | undefined {
  return typeof __TESSARY_RELEASE__ === "string" && __TESSARY_RELEASE__ !== "" ? __TESSARY_RELEASE__ : undefined;
}

/** Starts the client once per page, as soon as the host answers with the project address. */
export async function initCrashReporting(): Promise<boolean> {
  if (started) return true;
  const config = await loadServicesConfig();
  homeFolder = config.homeFolder;
  if (!config.crashReportUrl || started) return false;
  started = true;
  const Sentry = await import("@sentry/browser");
  Sentry.init({
    dsn: config.crashReportUrl,
    environment: config.crashReportEnvironment || "production",
    release: release(),
    sampleRate: 1,
    tracesSampleRate: 0,
    // No personal data: no user info from instrumentation, cookies, query strings or bodies.
    dataCollection: { userInfo: false, cookies: false, urlQueryParams: false, httpBodies: [] },
    maxBreadcrumbs: 0,
    ignoreErrors: IGNORED_ERRORS,
    // No breadcrumbs, and no session pings: a page load is not a crash and must not be counted.
    integrations: (defaults) => defaults.filter((integration) => !DROPPED_INTEGRATIONS.includes(integration.name)),
    beforeBreadcrumb: () => null,
    beforeSend: (event) => prepareReport(event as ReportEvent, homeFolder) as typeof event,
  });
  client = Sentry;
  return true;
}

export interface CrashReportUser {
  id: string;
  email?: string | null;
  username?: string | null;
}

/** Only the id is kept: reports carry no e-mail or name. */
export function setCrashReportUser(user: CrashReportUser | null): void {
  client?.setUser(user ? { id: user.id } : null);
}

export function captureErrorWithContext(error: unknown, extras?: Record<string, unknown>): void {
  if (!client) return; // reports are not configured (or their client is still loading)
  if (extras) client.captureException(error, { extra: allowedExtras(extras, homeFolder) });
  else client.captureException(error);
}
