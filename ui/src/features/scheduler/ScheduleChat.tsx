// The schedules page's assistant panel: the conversation, the cards of proposed actions with
// Confirm and Cancel, the input box and the provider menu.
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AlertTriangle, Check, ChevronDown, ChevronUp, Code, Gem, Github, Loader2, Send, Sparkles, Square, Trash2, X } from "lucide-react";
import { agentTrackerApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { describeCron } from "./scheduleModel";
import { useSchedulerStore } from "./schedulerStore";
import { PROVIDERS, writtenFields, type ActionStatus, type ChatProvider, type ScheduleChatAction, type ScheduleChatMessage } from "./scheduleChatModel";
import { useScheduleChatStore } from "./scheduleChatStore";
import "./scheduleChat.css";

export const TAKING_LONGER_MS = 5000;
const INPUT_MAX_HEIGHT = 160;

/** The form's label of each field an action may write. */
const FIELD_LABELS: Record<string, string> = {
  name: "form.name",
  command: "form.command",
  workingDirectory: "form.workingDirectory",
  timeoutSeconds: "form.timeoutSeconds",
  retryCount: "form.retryCount",
  retryIntervalSeconds: "form.retryInterval",
  notifyOnSuccess: "form.notifyOnSuccess",
  notifyOnFailure: "form.notifyOnFailure",
  requireConfirm: "form.requireConfirm",
  onSuccessScheduleId: "form.onSuccessTrigger",
  onFailureScheduleId: "form.onFailureTrigger",
  conditionCommand: "form.preCheckCommand",
  failurePattern: "form.failurePattern",
  failurePatternIsRegex: "form.regexMode",
};
const CODE_FIELDS = new Set(["command", "conditionCommand", "failurePattern"]);

/** The application's logo, the API provider's icon. */
function Logo() {
  return (
    <svg className="chat-provider__icon" viewBox="0 0 256 256" role="img" aria-label="Tessary">
      <rect x="8" y="8" width="240" height="240" rx="52" fill="#171a21" stroke="#2a2f3a" strokeWidth="6" />
      <rect x="40" y="40" width="80" height="80" rx="18" fill="#f59e0b" />
      <rect x="136" y="40" width="80" height="80" rx="18" fill="#2a2f3a" />
      <rect x="40" y="136" width="80" height="80" rx="18" fill="#2a2f3a" />
      <path d="M62 62 L92 80 L62 98" fill="none" stroke="#171a21" strokeWidth="12" strokeLinecap="round" strokeLinejoin="round" />
      <rect x="140" y="180" width="72" height="14" rx="7" fill="#e6e8ee" />
    </svg>
  );
}

const AGENT_ICONS: Record<Exclude<ChatProvider, "api">, typeof Code> = {
  claude: Sparkles,
  codex: Code,
  gemini: Gem,
  copilot: Github,
};

function ProviderIcon({ provider }: { provider: ChatProvider }) {
  if (provider === "api") return <Logo />;
  const Icon = AGENT_ICONS[provider];
  return <Icon className={`chat-provider__icon chat-provider__icon--${provider}`} aria-hidden />;
}

/** Installed agents by id, asked once when the panel first shows; until then only the API. */
function useInstalledAgents(): Set<string> {
  const [installed, setInstalled] = useState<Set<string>>(() => new Set());
  useEffect(() => {
    if (!isDesktopShell()) return;
    let current = true;
    agentTrackerApi
      .detectAgentVersions(false)
      .then((list) => {
        if (current && Array.isArray(list)) setInstalled(new Set(list.filter((a) => a.installed === true).map((a) => String(a.agentId))));
      })
      .catch((error: unknown) => console.error("[schedule-chat] agent detection failed:", error));
    return () => {
      current = false;
    };
  }, []);
  return installed;
}

function ProviderMenu({ installed }: { installed: Set<string> }) {
  const { t } = useTranslation("scheduler");
  const provider = useScheduleChatStore((s) => s.provider);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as globalThis.Node)) setOpen(false);
    };
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);
  const current = PROVIDERS.find((p) => p.key === provider)!;
  return (
    <div className="chat-provider" ref={box}>
      <button type="button" className="button button--small chat-provider__button" aria-haspopup="menu" aria-expanded={open} data-testid="chat-provider" onClick={() => setOpen(!open)}>
        <ProviderIcon provider={provider} />
        <span>{current.label}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {open && (
        <div className="popover chat-provider__menu" role="menu">
          {PROVIDERS.map((entry) => {
            const available = entry.agentId === null || installed.has(entry.agentId);
            return (
              <button
                key={entry.key}
                type="button"
                role="menuitemradio"
                aria-checked={entry.key === provider}
                disabled={!available}
                className="popover__item chat-provider__row"
                data-testid={`chat-provider-${entry.key}`}
                onClick={() => {
                  useScheduleChatStore.getState().setProvider(entry.key);
                  setOpen(false);
                }}
              >
                <ProviderIcon provider={entry.key} />
                <span className="chat-provider__label">{entry.label}</span>
                {!available && <span className="chat-provider__note">{t("chat.notInstalled")}</span>}
                {entry.key === provider && <Check size={12} aria-hidden />}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="chat-card__row">
      <span className="chat-card__label">{label}:</span> {children}
    </div>
  );
}

function fieldValue(value: string | number | boolean): string {
  return typeof value === "string" ? value : String(value);
}

/** Every field the action writes, with the form's labels; the cron expression as a sentence. */
function FieldRows({ action }: { action: ScheduleChatAction }) {
  const { t } = useTranslation("scheduler");
  const schedules = useSchedulerStore((s) => s.schedules);
  return (
    <>
      {writtenFields(action).map(([key, value]) => {
        if (key === "cronExpression") {
          const cron = fieldValue(value);
          return (
            <Row key={key} label="Cron">
              {describeCron(cron) ?? cron}
            </Row>
          );
        }
        // A create's default directory says nothing.
        if (key === "workingDirectory" && action.type !== "update" && (value === "" || value === "~")) return null;
        let shown = fieldValue(value);
        if ((key === "onSuccessScheduleId" || key === "onFailureScheduleId") && typeof value === "string")
          shown = value === "" ? t("form.none") : (schedules.find((s) => s.id === value)?.name ?? value);
        return (
          <Row key={key} label={FIELD_LABELS[key] ? t(FIELD_LABELS[key]) : key}>
            {CODE_FIELDS.has(key) ? <code className="chat-card__code">{shown}</code> : shown}
          </Row>
        );
      })}
    </>
  );
}

function heading(action: ScheduleChatAction, t: (key: string) => string): string {
  switch (action.type) {
    case "create":
      return `+ ${t("chat.createAction")}`;
    case "update":
      return `✎ ${t("chat.updateAction")}`;
    case "delete":
      return t("chat.deleteAction");
    case "createChained":
      return `⛓ ${t("chat.createAction")} + Flow`;
    case "deleteFlow":
      return `${t("chat.deleteAction")} Flow`;
    case "toggle":
      return `${action.enable ? "▶" : "⏸"} ${t("chat.toggleAction")}`;
    case "runNow":
      return `▶ ${t("page.run")}`;
    case "renameFlow":
      return `✎ ${t("chat.updateAction")} Flow`;
  }
}

const DONE_TEXT: Record<ScheduleChatAction["type"], string> = {
  create: "chat.created",
  createChained: "chat.created",
  runNow: "chat.created",
  update: "chat.updated",
  renameFlow: "chat.updated",
  delete: "chat.deleted",
  deleteFlow: "chat.deleted",
  toggle: "chat.toggled",
};

function ActionCard({ message }: { message: ScheduleChatMessage }) {
  const { t } = useTranslation("scheduler");
  const action = message.action!;
  const status: ActionStatus = message.actionStatus ?? "pending";
  const chat = useScheduleChatStore.getState();
  const deleting = action.type === "delete" || action.type === "deleteFlow";
  return (
    <div className={`chat-card chat-card--${status}`} data-testid="chat-action-card" data-status={status}>
      <div className="chat-card__heading">
        {deleting && <Trash2 size={12} aria-hidden />} {heading(action, t)}
      </div>
      {(action.type === "create" || action.type === "update" || action.type === "createChained") && <FieldRows action={action} />}
      {action.type === "createChained" && (
        <div className="chat-card__row">
          {action.chainFrom.on === "success" ? "✓ " : "✗ "}
          {t("page.chain")}: {action.chainFrom.on === "success" ? "onSuccess" : "onFailure"} → {fieldValue(action.data.name ?? "")}
        </div>
      )}
      {(action.type === "delete" || action.type === "runNow") && <div className="chat-card__row">{action.scheduleName}</div>}
      {action.type === "deleteFlow" && (
        <>
          <div className="chat-card__row">{action.flowName}</div>
          <div className="chat-card__hint">{t("chat.deleteFlowHint")}</div>
        </>
      )}
      {action.type === "toggle" && <div className="chat-card__row">{action.enable ? t("chat.enabling") : t("chat.disabling")}</div>}
      {action.type === "renameFlow" && <div className="chat-card__row">{action.newName}</div>}
      <div className="chat-card__status">
        {status === "pending" && (
          <>
            <button type="button" className="settings-button settings-button--small chat-button--confirm" data-testid="chat-confirm" onClick={() => void chat.confirmAction(message.id)}>
              <Check size={12} aria-hidden /> {t("chat.confirm")}
            </button>
            <button type="button" className="settings-button settings-button--small" data-testid="chat-cancel-action" onClick={() => chat.cancelAction(message.id)}>
              <X size={12} aria-hidden /> {t("chat.cancel")}
            </button>
          </>
        )}
        {status === "confirmed" && (
          <span>
            <Loader2 size={12} className="chat-spin" aria-hidden /> {t("chat.processing")}
          </span>
        )}
        {status === "executed" && (
          <span className="chat-card__done">
            <Check size={12} aria-hidden /> {t(DONE_TEXT[action.type])}
          </span>
        )}
        {status === "error" && (
          <span className="chat-card__failed" role="alert">
            <AlertTriangle size={12} aria-hidden /> {message.errorMessage || t("chat.error")}
          </span>
        )}
        {status === "cancelled" && (
          <span className="chat-card__cancelled">
            <X size={12} aria-hidden /> {t("chat.cancelled")}
          </span>
        )}
      </div>
    </div>
  );
}

const MessageView = memo(function MessageView({ message }: { message: ScheduleChatMessage }) {
  return (
    <div className={`chat-message chat-message--${message.role}`} data-testid={`chat-message-${message.role}`}>
      <div className="chat-bubble">{message.content}</div>
      {message.action && <ActionCard message={message} />}
    </div>
  );
});

function Waiting() {
  const { t } = useTranslation("scheduler");
  const [long, setLong] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setLong(true), TAKING_LONGER_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return (
    <div className="chat-message chat-message--assistant" data-testid="chat-waiting">
      <div className="chat-bubble chat-bubble--waiting">
        <span className="chat-dots" aria-hidden>
          <span />
          <span />
          <span />
        </span>
        {long && <span className="chat-hint">{t("chat.takingLonger")}</span>}
      </div>
    </div>
  );
}

// Drawn for its own state only: the page around it redraws as runs start and end.
export const ScheduleChat = memo(function ScheduleChat() {
  const { t } = useTranslation("scheduler");
  const messages = useScheduleChatStore((s) => s.messages);
  const isOpen = useScheduleChatStore((s) => s.isOpen);
  const isLoading = useScheduleChatStore((s) => s.isLoading);
  const installed = useInstalledAgents();
  const [text, setText] = useState("");
  const input = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const chat = () => useScheduleChatStore.getState();

  useEffect(() => {
    const box = list.current;
    box?.scrollTo?.({ top: box.scrollHeight, behavior: "smooth" });
  }, [messages.length, isOpen]);

  // Grows with its content up to its limit, then scrolls.
  useLayoutEffect(() => {
    const box = input.current;
    if (!box) return;
    box.style.height = "auto";
    box.style.height = `${Math.min(box.scrollHeight, INPUT_MAX_HEIGHT)}px`;
  }, [text]);

  useEffect(() => {
    if (isOpen) input.current?.focus();
  }, [isOpen]);

  const send = () => {
    const trimmed = text.trim();
    if (trimmed === "" || isLoading) return;
    setText("");
    void chat().sendMessage(trimmed);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && event.shiftKey) {
      event.preventDefault();
      send();
    } else if (event.key === "Escape") {
      event.preventDefault();
      if (chat().isLoading) chat().cancelSend();
      else chat().setOpen(false);
    }
  };

  return (
    <section className="chat-panel" data-testid="schedule-chat">
      {isOpen && messages.length > 0 && (
        <>
          <div className="chat-panel__header">
            <span className="chat-panel__title">{t("chat.expand")}</span>
            <button
              type="button"
              className="settings-icon-button"
              title={t("chat.collapse")}
              aria-label={t("chat.collapse")}
              onClick={() => chat().setOpen(false)}
            >
              <ChevronUp size={14} aria-hidden />
            </button>
          </div>
          <div className="chat-panel__messages" data-testid="chat-messages" ref={list}>
            {messages.map((message) => (
              <MessageView key={message.id} message={message} />
            ))}
            {isLoading && <Waiting />}
          </div>
        </>
      )}
      <div className="chat-panel__input">
        <textarea
          ref={input}
          rows={1}
          className="sched-input chat-input"
          data-testid="chat-input"
          aria-label={t("chat.placeholder")}
          placeholder={isLoading ? t("chat.thinking") : t("chat.placeholder")}
          disabled={isLoading}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onFocus={() => chat().setOpen(true)}
          onKeyDown={onKeyDown}
        />
        <div className="chat-panel__bar">
          {messages.length > 0 && !isLoading && (
            <button
              type="button"
              className="settings-icon-button"
              title={t("chat.clearChat")}
              aria-label={t("chat.clearChat")}
              data-testid="chat-clear"
              onClick={() => chat().clearChat()}
            >
              <Trash2 size={14} aria-hidden />
            </button>
          )}
          <span className="chat-panel__spacer" />
          <ProviderMenu installed={installed} />
          {isLoading ? (
            <button
              type="button"
              className="settings-button settings-button--small chat-button--stop"
              title={t("chat.cancel")}
              aria-label={t("chat.cancel")}
              data-testid="chat-stop"
              onClick={() => chat().cancelSend()}
            >
              <Square size={12} aria-hidden />
            </button>
          ) : (
            <button
              type="button"
              className="settings-button settings-button--small chat-button--send"
              title="Shift+Enter"
              aria-label="Shift+Enter"
              data-testid="chat-send"
              disabled={text.trim() === ""}
              onClick={send}
            >
              <Send size={12} aria-hidden />
            </button>
          )}
          <span className="chat-hint">Shift+Enter</span>
        </div>
      </div>
    </section>
  );
});
