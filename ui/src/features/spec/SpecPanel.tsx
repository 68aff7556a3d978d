// The "spec" side panel: the spec of the active terminal session, sending it to the agent in that
// pane, the verifier's report with overrides, and the project's specs and design documents.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AlertCircle, Check, FileText, List, Loader2, Minus, Plus, Sparkles, Upload, X } from "lucide-react";
import { toast } from "../../app/toastStore";
import { InlineNameInput } from "../library/InlineNameInput";
import { pasteTarget } from "../terminal/pasteTargets";
import { useActiveSessionId, useTerminalStore } from "../terminal/terminalStore";
import {
  ageOf,
  agentTakesInput,
  fixMessage,
  nextStatus,
  panelState,
  pasteSafe,
  reportItems,
  specMessage,
  specRowTitle,
  type ItemStatus,
  type ShownItem,
  type SpecRecord,
} from "./specModel";
import { cancelAutosave, editDraft, useSpecStore } from "./specStore";
import "./spec.css";

export const ONBOARDING_KEY = "tessary_spec_onboarding_seen";
const TEMPLATES = ["feature", "bugfix", "refactor"] as const;
type TemplateId = (typeof TEMPLATES)[number];

function onboardingSeen(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_KEY) !== null;
  } catch {
    return true;
  }
}

/** Hands a whole text to the agent in the pane: one bracketed paste, then one Enter. */
export function sendToAgent(sessionId: string, text: string): boolean {
  const target = pasteTarget(sessionId);
  if (!target || !target.bracketedPaste()) return false;
  target.paste(pasteSafe(text));
  void useTerminalStore.getState().writeToSession(sessionId, "\r");
  return true;
}

function useAge() {
  const { t } = useTranslation("terminal");
  return (then: number) => {
    const age = ageOf(then, Date.now());
    return age.key === "justNow" ? t("specPanel.age.justNow") : t(`specPanel.age.${age.key}`, { count: age.count });
  };
}

function StatusIcon({ status }: { status: ItemStatus }) {
  if (status === "met") return <Check size={16} aria-hidden />;
  if (status === "partial") return <Minus size={16} aria-hidden />;
  return <AlertCircle size={16} aria-hidden />;
}

/** A text with its "<highlight>" parts shown highlighted. */
function Highlighted({ text }: { text: string }) {
  const parts = text.split(/<highlight>|<\/highlight>/);
  return <>{parts.map((part, index) => (index % 2 === 1 ? <mark key={index}>{part}</mark> : <span key={index}>{part}</span>))}</>;
}

export function SpecPanel({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation("terminal");
  const age = useAge();
  const sessionId = useActiveSessionId();
  const activity = useTerminalStore((state) => (sessionId ? state.sessionActivity[sessionId] : undefined));
  const agentState = activity?.agentState ?? null;
  const project = activity?.agentCwd ?? null;
  const sessionFile = activity?.agentSessionFile ?? null;
  const store = useSpecStore();
  const draft = sessionId ? (store.drafts[sessionId] ?? "") : "";
  const spec = sessionId ? store.specs[sessionId] : undefined;
  const verification = spec ? store.verifications[spec.id] : undefined;
  const parsed = spec ? store.parsedResults[spec.id] : undefined;
  const overrides = (spec && store.statusOverrides[spec.id]) || {};

  const [listShown, setListShown] = useState(false);
  const [docsShown, setDocsShown] = useState(false);
  const [pendingTemplate, setPendingTemplate] = useState<TemplateId | null>(null);
  const [editMode, setEditMode] = useState(false);
  const [optimizing, setOptimizing] = useState(false);
  const [guideShown, setGuideShown] = useState(() => !onboardingSeen());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [specShown, setSpecShown] = useState(false);
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    if (sessionId) void store.loadSessionSpec(sessionId, project);
    if (project) void store.loadSpecList(project);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, project]);
  useEffect(() => {
    void store.loadDesignDocs(project);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [project]);

  const verifyingHere = sessionId !== null && store.verifyingSessionId === sessionId;
  useEffect(() => {
    if (!verifyingHere) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [verifyingHere]);

  const hasContent = Boolean(spec) || draft.trim() !== "";
  const view = panelState({
    sessionId,
    verifyingHere,
    hasReport: Boolean(parsed && verification),
    editMode,
    agentState,
    hasContent,
  });
  const items = useMemo(() => (parsed ? reportItems(parsed, overrides) : null), [parsed, overrides]);
  const canSend = sessionId !== null && agentTakesInput(agentState) && Boolean(pasteTarget(sessionId)?.bracketedPaste());

  const send = (text: string) => {
    if (!sessionId || !agentTakesInput(agentState) || !sendToAgent(sessionId, text)) toast.warning(t("specPanel.sendHint"));
  };

  const useTemplate = (id: TemplateId) => {
    if (!sessionId) return;
    if (!draft.trim()) store.setDraft(sessionId, t(`specPanel.templates.${id}.description`));
    else setPendingTemplate(id);
  };

  const startVerify = () => {
    if (sessionId) void store.verify(sessionId, sessionFile, project).then(() => setEditMode(false));
  };

  const optimize = async () => {
    if (!sessionId || optimizing) return;
    setOptimizing(true);
    await store.optimize(sessionId);
    setOptimizing(false);
  };

  const chosenId = store.activeSpecId ?? spec?.id ?? null;
  const header = (
    <header className="spec-panel__header">
      <FileText size={16} aria-hidden />
      {renaming === "header" && spec ? (
        <InlineNameInput
          initial={spec.title ?? ""}
          saveOnBlur
          onSave={(title) => {
            setRenaming(null);
            void store.renameSpec(spec.id, title, project);
          }}
          onCancel={() => setRenaming(null)}
        />
      ) : (
        <h2
          className="spec-panel__title"
          title={spec?.title ? t("specPanel.renameHint") : undefined}
          onDoubleClick={() => spec && setRenaming("header")}
        >
          {spec?.title || t("specPanel.title")}
        </h2>
      )}
      {view === "report" && parsed && (
        <span className={`spec-panel__score spec-panel__score--${parsed.overallScore >= 80 ? "good" : parsed.overallScore >= 50 ? "fair" : "poor"}`}>
          {parsed.overallScore}/100
        </span>
      )}
      {(view === "done" || view === "writing") && spec && <span className="spec-panel__saved">{t("specPanel.saved")}</span>}
      <span className="spec-panel__spacer" />
      {store.specList.length > 0 && (
        <button
          type="button"
          className={`icon-button${listShown ? " icon-button--on" : ""}`}
          title={t("specPanel.listCount", { count: store.specList.length })}
          aria-label={t("specPanel.listCount", { count: store.specList.length })}
          aria-pressed={listShown}
          onClick={() => setListShown((shown) => !shown)}
        >
          <List size={16} aria-hidden />
        </button>
      )}
      <button
        type="button"
        className="icon-button"
        title={t("specPanel.newSpec")}
        aria-label={t("specPanel.newSpec")}
        onClick={() => {
          if (sessionId) cancelAutosave(sessionId);
          store.newSpec(sessionId);
          setListShown(false);
          setEditMode(false);
        }}
      >
        <Plus size={16} aria-hidden />
      </button>
      <button type="button" className="icon-button" title={t("specPanel.close")} aria-label={t("specPanel.close")} onClick={onClose}>
        <X size={16} aria-hidden />
      </button>
    </header>
  );

  const list = listShown && (
    <ul className="spec-panel__list" aria-label={t("specPanel.listLabel")}>
      {store.specList.map((entry: SpecRecord) => (
        <li key={entry.id} className={entry.id === chosenId ? "spec-panel__row spec-panel__row--active" : "spec-panel__row"}>
          {renaming === entry.id ? (
            <InlineNameInput
              initial={entry.title ?? ""}
              saveOnBlur
              onSave={(title) => {
                setRenaming(null);
                void store.renameSpec(entry.id, title, project);
              }}
              onCancel={() => setRenaming(null)}
            />
          ) : (
            <button
              type="button"
              className="spec-panel__row-button"
              onClick={() => {
                void store.chooseSpec(entry, sessionId);
                setEditMode(false);
                setListShown(false);
              }}
              onDoubleClick={() => setRenaming(entry.id)}
            >
              <span className="spec-panel__row-title">{specRowTitle(entry) ?? t("specPanel.emptySpec")}</span>
              <span className="spec-panel__muted">{age(entry.updatedAt)}</span>
            </button>
          )}
        </li>
      ))}
    </ul>
  );

  const templateRow = (
    <div className="spec-panel__templates">
      {TEMPLATES.map((id) => (
        <button key={id} type="button" className="button spec-button" onClick={() => useTemplate(id)}>
          {t(`specPanel.templates.${id}.label`)}
        </button>
      ))}
      {store.designDocs.length > 0 && (
        <button type="button" className="button spec-button" aria-expanded={docsShown} onClick={() => setDocsShown((shown) => !shown)}>
          <Upload size={14} aria-hidden />
          {t("specPanel.import")}
        </button>
      )}
      {draft.trim() !== "" && (
        <button type="button" className="button spec-button" disabled={optimizing} onClick={() => void optimize()}>
          {optimizing ? <Loader2 size={14} className="spec-spin" aria-hidden /> : <Sparkles size={14} aria-hidden />}
          {optimizing ? t("specPanel.optimizing") : t("specPanel.optimize")}
        </button>
      )}
    </div>
  );

  const docList = docsShown && store.designDocs.length > 0 && (
    <ul className="spec-panel__list" aria-label={t("specPanel.designDocs")}>
      {store.designDocs.map((doc) => (
        <li key={doc.path} className="spec-panel__row">
          <button
            type="button"
            className="spec-panel__row-button"
            onClick={() => {
              if (!sessionId) return;
              void store.importDesignDoc(sessionId, doc).then((done) => done && setDocsShown(false));
            }}
          >
            <span className="spec-panel__row-title">{doc.filename}</span>
          </button>
        </li>
      ))}
    </ul>
  );

  const editor = sessionId && (
    <GrowingEditor
      value={draft}
      placeholder={view === "empty" ? t("specPanel.placeholder") : undefined}
      label={t("specPanel.editorLabel")}
      onChange={(value) => editDraft(sessionId, value, project)}
    />
  );

  const confirmBar = pendingTemplate && (
    <div className="spec-panel__confirm" role="alertdialog" aria-label={t("specPanel.replaceTemplate")}>
      <span>{t("specPanel.replaceTemplate")}</span>
      <button type="button" className="button spec-button" autoFocus onClick={() => setPendingTemplate(null)}>
        {t("specPanel.cancel")}
      </button>
      <button
        type="button"
        className="button spec-button button--primary"
        onClick={() => {
          if (sessionId) store.setDraft(sessionId, t(`specPanel.templates.${pendingTemplate}.description`));
          setPendingTemplate(null);
        }}
      >
        {t("specPanel.replace")}
      </button>
    </div>
  );

  let body: ReactNode;
  if (view === "noSession") {
    body = <p className="spec-panel__empty">{t("specPanel.noSession")}</p>;
  } else if (view === "verifying") {
    const steps = ["collecting", "running", "parsing"] as const;
    const current = steps.indexOf(store.verifyingStep ?? "collecting");
    body = (
      <div className="spec-panel__progress" role="status">
        <p>{t("specPanel.verifying", { seconds: Math.max(0, Math.floor((now - (store.verifyingStartTime ?? now)) / 1000)) })}</p>
        <ol>
          {steps.map((step, index) => (
            <li key={step} className={index < current ? "done" : index === current ? "current" : "todo"}>
              {index < current ? <Check size={14} aria-hidden /> : index === current ? <Loader2 size={14} className="spec-spin" aria-hidden /> : <span className="spec-panel__dot" />}
              {t(`specPanel.steps.${step}`)}
            </li>
          ))}
        </ol>
      </div>
    );
  } else if (view === "report" && parsed && verification && items && spec) {
    const open = items.open.length;
    const renderItem = (entry: ShownItem) => (
      <li key={entry.index} className={`spec-item spec-item--${entry.status}`} data-status={entry.status}>
        <button
          type="button"
          className="spec-item__icon"
          title={t("specPanel.changeStatus")}
          aria-label={`${t("specPanel.changeStatus")}: ${t(`specPanel.status.${entry.status}`)}`}
          onClick={() => store.cycleStatus(spec.id, entry.index, nextStatus(entry.status))}
        >
          <StatusIcon status={entry.status} />
        </button>
        <div className="spec-item__main">
          <button
            type="button"
            className="spec-item__text"
            aria-expanded={expanded.has(entry.index)}
            onClick={() =>
              setExpanded((current) => {
                const next = new Set(current);
                if (!next.delete(entry.index)) next.add(entry.index);
                return next;
              })
            }
          >
            {entry.item.specItem}
          </button>
          {expanded.has(entry.index) && <p className="spec-item__evidence">{entry.item.evidence}</p>}
        </div>
        <span className="spec-panel__muted">{t(`specPanel.source.${entry.item.evidenceSource}`)}</span>
      </li>
    );
    body = (
      <div className="spec-panel__report">
        <div className="spec-panel__meta">
          <span>{t("specPanel.verifiedAgo", { timeAgo: age(verification.createdAt) })}</span>
          <button type="button" className="button spec-button" aria-pressed={specShown} onClick={() => setSpecShown((shown) => !shown)}>
            {t("specPanel.specToggle")}
          </button>
        </div>
        {spec.updatedAt > verification.createdAt && <p className="spec-panel__changed">{t("specPanel.specChanged")}</p>}
        {specShown && <pre className="spec-panel__content">{spec.contentMd}</pre>}
        <ul className="spec-panel__items">{items.open.map(renderItem)}</ul>
        {open > 0 && items.passed.length > 0 && <h3 className="spec-panel__heading">{t("specPanel.passed")}</h3>}
        <ul className="spec-panel__items">{items.passed.map(renderItem)}</ul>
        {parsed.extras.length > 0 && (
          <>
            <h3 className="spec-panel__heading">{t("specPanel.extras")}</h3>
            <ul className="spec-panel__extras">
              {parsed.extras.map((extra, index) => (
                <li key={index}>+ {extra}</li>
              ))}
            </ul>
          </>
        )}
        <div className="spec-panel__actions">
          {open > 0 && (
            <button
              type="button"
              className="button button--primary"
              disabled={!canSend}
              title={canSend ? undefined : t("specPanel.sendHint")}
              onClick={() => send(fixMessage(parsed, overrides))}
            >
              {t("specPanel.fix", { count: open })}
            </button>
          )}
          <button type="button" className="button" onClick={() => setEditMode(true)}>
            {t("specPanel.editSpec")}
          </button>
          {(agentState === "completed" || agentState === "idle") && hasContent && sessionFile && (
            <button type="button" className="button" onClick={startVerify}>
              {t("specPanel.reverify")}
            </button>
          )}
        </div>
        {!canSend && open > 0 && <p className="spec-panel__hint">{t("specPanel.sendHint")}</p>}
      </div>
    );
  } else {
    const done = view === "done";
    body = (
      <>
        {view === "empty" &&
          (guideShown ? (
            <section className="spec-panel__guide" aria-label={t("specPanel.guide.title")}>
              <h3>{t("specPanel.guide.title")}</h3>
              <ol>
                {[1, 2, 3, 4].map((step) => (
                  <li key={step}>
                    <Highlighted text={t(`specPanel.guide.step${step}`)} />
                  </li>
                ))}
              </ol>
              <button
                type="button"
                className="button spec-button"
                onClick={() => {
                  try {
                    window.localStorage.setItem(ONBOARDING_KEY, "1");
                  } catch {
                    // the guide hides for this page at least
                  }
                  setGuideShown(false);
                }}
              >
                {t("specPanel.guide.gotIt")}
              </button>
            </section>
          ) : (
            <p className="spec-panel__muted">{t("specPanel.describe")}</p>
          ))}
        {templateRow}
        {docList}
        {editor}
        <div className="spec-panel__actions">
          {draft.trim() !== "" && (
            <button
              type="button"
              className="button button--primary"
              disabled={!canSend}
              title={canSend ? undefined : t("specPanel.sendHint")}
              onClick={() => send(specMessage(draft))}
            >
              {t("specPanel.send")}
            </button>
          )}
          {editMode && parsed && verification && (
            <button type="button" className="button" onClick={() => setEditMode(false)}>
              {t("specPanel.backToReport")}
            </button>
          )}
          {done &&
            (sessionFile ? (
              <button type="button" className="button" onClick={startVerify}>
                {t("specPanel.verify")}
              </button>
            ) : (
              <span className="spec-panel__muted">{t("specPanel.waitingFile")}</span>
            ))}
          {view === "writing" && agentState !== null && (
            <span className="spec-panel__muted">
              <Loader2 size={14} className="spec-spin" aria-hidden /> {t("specPanel.agentWorking")}
            </span>
          )}
        </div>
        {draft.trim() !== "" && !canSend && <p className="spec-panel__hint">{t("specPanel.sendHint")}</p>}
        {confirmBar}
      </>
    );
  }

  return (
    <section className="spec-panel" aria-label={t("panels.spec")}>
      {header}
      <div className="spec-panel__body">
        {view !== "noSession" && view !== "verifying" && list}
        {body}
      </div>
    </section>
  );
}

function GrowingEditor({ value, placeholder, label, onChange }: { value: string; placeholder?: string; label: string; onChange: (value: string) => void }) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const area = ref.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.max(120, area.scrollHeight)}px`;
  }, [value]);
  return (
    <textarea
      ref={ref}
      className="spec-panel__editor"
      aria-label={label}
      spellCheck={false}
      value={value}
      placeholder={placeholder}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}
