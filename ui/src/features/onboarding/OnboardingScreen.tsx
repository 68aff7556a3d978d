// The first-run screen of the main window: welcome, the input permissions, the palette hotkey, the
// optional file access of scheduled commands, and the closing step that records that it is done.
// Steps whose check succeeds pass on by themselves after a short pause.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  Check,
  CircleCheck,
  ClipboardPaste,
  HardDrive,
  Keyboard,
  LoaderCircle,
  RefreshCw,
  Rocket,
  Settings as SettingsIcon,
  Sparkles,
} from "lucide-react";
import { settingsApi, shortcutsApi } from "../../lib/api";
import { isDesktopShell } from "../../lib/bridge";
import { acceleratorLabel, IS_MAC } from "../../lib/platform";
import { DEFAULT_HOTKEY_PALETTE, paletteHotkeyCandidates } from "../../app/globalShortcuts";
import { useSettingsStore } from "../settings/settingsStore";
import "./onboarding.css";

export const ONBOARDING_STEPS = ["welcome", "permission", "shortcut", "full-disk-access", "complete"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

/** The pause before a step whose check succeeded passes on to the next. */
export const AUTO_ADVANCE_MS = 500;

// Instructions and errors that name macOS places have a counterpart naming the Linux desktop's.
const PLATFORM_KEYS = IS_MAC
  ? {
      permissionSteps: "permission.instructions",
      fullDiskSteps: "fullDiskAccess.instructions",
      fullDiskDescription: "fullDiskAccess.description",
      registerError: "shortcut.errorGeneric",
    }
  : {
      permissionSteps: "permission.desktopInstructions",
      fullDiskSteps: "fullDiskAccess.desktopInstructions",
      fullDiskDescription: "fullDiskAccess.desktopDescription",
      registerError: "shortcut.errorDesktop",
    };

interface Props {
  onComplete: () => void;
}

export function OnboardingScreen({ onComplete }: Props) {
  if (!isDesktopShell()) return null;
  return <Onboarding onComplete={onComplete} />;
}

/** Timers that die with the screen, and a test of whether it is still there. */
function useLifetime() {
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      alive.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const later = useCallback((action: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      if (alive.current) action();
    }, ms);
    timers.current.add(timer);
  }, []);
  return { alive, later };
}

function Onboarding({ onComplete }: Props) {
  const { t } = useTranslation("onboarding");
  const { alive, later } = useLifetime();
  const [step, setStep] = useState<OnboardingStep>("welcome");
  const [hotkeyGranted, setHotkeyGranted] = useState<boolean | null>(null);
  const [accessibilityGranted, setAccessibilityGranted] = useState<boolean | null>(null);
  const [fullDiskGranted, setFullDiskGranted] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [registered, setRegistered] = useState(false);
  const [errorKey, setErrorKey] = useState<string | null>(null);
  const [registeredHotkey, setRegisteredHotkey] = useState<string | null>(null);
  const storedHotkey = useSettingsStore((state) => state.settings.hotkeyOpenPalette);
  const registering = useRef(false);

  useEffect(() => {
    void useSettingsStore.getState().loadSettings();
  }, []);

  const checkPermission = useCallback(async () => {
    setBusy(true);
    setErrorKey(null);
    try {
      const [hotkey, accessibility] = await Promise.all([
        shortcutsApi.testPermission(),
        shortcutsApi.testAccessibilityPermission(),
      ]);
      if (!alive.current) return;
      setHotkeyGranted(hotkey);
      setAccessibilityGranted(accessibility);
      if (hotkey && accessibility) later(() => setStep("shortcut"), AUTO_ADVANCE_MS);
    } catch {
      if (!alive.current) return;
      setErrorKey("errors.failedToCheckPermission");
      setHotkeyGranted(false);
      setAccessibilityGranted(false);
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [alive, later]);

  const registerHotkey = useCallback(async () => {
    if (registering.current) return;
    registering.current = true;
    setBusy(true);
    setErrorKey(null);
    const candidates = paletteHotkeyCandidates(useSettingsStore.getState().settings.hotkeyOpenPalette);
    try {
      for (const [index, candidate] of candidates.entries()) {
        try {
          await shortcutsApi.register(candidate);
        } catch (error) {
          console.warn(`Failed to register ${candidate}:`, error);
          continue;
        }
        if (!alive.current) return;
        setRegisteredHotkey(candidate);
        setRegistered(true);
        setBusy(false);
        if (index > 0) console.info("Using fallback shortcut: " + candidate);
        later(() => setStep("full-disk-access"), AUTO_ADVANCE_MS);
        return;
      }
      if (!alive.current) return;
      setErrorKey(PLATFORM_KEYS.registerError);
      setRegistered(false);
      setBusy(false);
    } finally {
      registering.current = false;
    }
  }, [alive, later]);

  const checkFullDiskAccess = useCallback(async () => {
    setBusy(true);
    let granted = false;
    try {
      granted = await shortcutsApi.testFullDiskAccess();
    } catch {
      granted = false;
    }
    if (!alive.current) return;
    setFullDiskGranted(granted);
    setBusy(false);
    if (granted) later(() => setStep("complete"), AUTO_ADVANCE_MS);
  }, [alive, later]);

  useEffect(() => {
    if (step === "permission") void checkPermission();
    if (step === "full-disk-access") void checkFullDiskAccess();
    // Registration runs once per entry; "Try Again" runs it by hand.
    if (step === "shortcut") void registerHotkey();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step]);

  const openSettings = (open: () => Promise<void>) => {
    open().catch(() => {
      if (alive.current) setErrorKey("errors.failedToOpenSettings");
    });
  };

  const finish = async () => {
    try {
      await settingsApi.update({ onboardingComplete: true });
    } catch (error) {
      console.error("Failed to save onboarding status:", error);
    }
    onComplete();
  };

  const shownHotkey = registeredHotkey ?? (storedHotkey || DEFAULT_HOTKEY_PALETTE);
  const stepIndex = ONBOARDING_STEPS.indexOf(step);

  return (
    <div className="onboarding" data-testid="onboarding" data-step={step}>
      <div className="onboarding__card">
        <ol className="onboarding__progress" aria-label={`${stepIndex + 1} / ${ONBOARDING_STEPS.length}`}>
          {ONBOARDING_STEPS.map((name, index) => (
            <li
              key={name}
              className={`onboarding__segment${index <= stepIndex ? " onboarding__segment--done" : ""}`}
              data-done={index <= stepIndex}
            />
          ))}
        </ol>

        {step === "welcome" && (
          <Section icon={<Sparkles size={28} />} heading={t("welcome.heading")}>
            <p className="onboarding__text onboarding__text--lines">{t("welcome.description")}</p>
            <div className="onboarding__actions">
              <button type="button" className="button button--primary" onClick={() => setStep("permission")} autoFocus>
                {t("welcome.button")}
              </button>
            </div>
          </Section>
        )}

        {step === "permission" &&
          (hotkeyGranted && accessibilityGranted ? (
            <Section icon={<CircleCheck size={28} />} tone="success" heading={t("permission.headingGranted")}>
              <p className="onboarding__text">{t("permission.successMessage")}</p>
            </Section>
          ) : (
            <Section icon={<Keyboard size={28} />} heading={t("permission.headingPending")}>
              <p className="onboarding__text">{t("permission.introText")}</p>
              <ul className="onboarding__items">
                <PermissionItem
                  granted={hotkeyGranted === true}
                  icon={<Keyboard size={16} />}
                  title={t("permission.permissions.globalHotkey.title")}
                  description={t("permission.permissions.globalHotkey.description")}
                />
                <PermissionItem
                  granted={accessibilityGranted === true}
                  icon={<ClipboardPaste size={16} />}
                  title={t("permission.permissions.pasteToApp.title")}
                  description={t("permission.permissions.pasteToApp.description")}
                />
              </ul>
              <Instructions heading={t("permission.instructions.heading")} prefix={PLATFORM_KEYS.permissionSteps} />
              {errorKey && <p className="onboarding__error" role="alert">{t(errorKey)}</p>}
              <SettingsButtons
                busy={busy}
                openLabel={t("permission.buttons.openSettings")}
                checkLabel={t("permission.buttons.checkAgain")}
                onOpen={() => openSettings(shortcutsApi.openAccessibilitySettings)}
                onCheck={() => void checkPermission()}
              />
            </Section>
          ))}

        {step === "shortcut" && (
          <Section
            icon={registered ? <CircleCheck size={28} /> : <LoaderCircle size={28} className={busy ? "onboarding__spin" : undefined} />}
            tone={registered ? "success" : undefined}
            heading={registered ? t("shortcut.headingRegistered") : t("shortcut.headingRegistering")}
          >
            {registered ? (
              <p className="onboarding__text">{t("shortcut.successMessage")}</p>
            ) : errorKey ? (
              <>
                <p className="onboarding__error" role="alert">{t(errorKey)}</p>
                <div className="onboarding__actions">
                  <button type="button" className="button button--primary" onClick={() => void registerHotkey()}>
                    {t("shortcut.errorButton")}
                  </button>
                </div>
              </>
            ) : (
              <p className="onboarding__text">{t("shortcut.loadingMessage")}</p>
            )}
            <div className="onboarding__hotkey">
              <span className="onboarding__hotkey-label">{t("shortcut.hotkeyLabel")}</span>
              <kbd className="onboarding__hotkey-keys" data-testid="onboarding-hotkey">
                {acceleratorLabel(shownHotkey)}
              </kbd>
            </div>
          </Section>
        )}

        {step === "full-disk-access" &&
          (fullDiskGranted ? (
            <Section icon={<CircleCheck size={28} />} tone="success" heading={t("fullDiskAccess.headingGranted")}>
              <p className="onboarding__text">{t("fullDiskAccess.successMessage")}</p>
            </Section>
          ) : (
            <Section icon={<HardDrive size={28} />} heading={t("fullDiskAccess.headingPending")}>
              <p className="onboarding__text">{t(PLATFORM_KEYS.fullDiskDescription)}</p>
              {fullDiskGranted === false && (
                <>
                  <Instructions heading={t("fullDiskAccess.instructions.heading")} prefix={PLATFORM_KEYS.fullDiskSteps} />
                  <SettingsButtons
                    busy={busy}
                    openLabel={t("fullDiskAccess.buttons.openSettings")}
                    checkLabel={t("fullDiskAccess.buttons.checkAgain")}
                    onOpen={() => openSettings(shortcutsApi.openFullDiskAccessSettings)}
                    onCheck={() => void checkFullDiskAccess()}
                  />
                  <button type="button" className="onboarding__link" onClick={() => setStep("complete")}>
                    {t("fullDiskAccess.buttons.skipForNow")}
                  </button>
                </>
              )}
            </Section>
          ))}

        {step === "complete" && (
          <Section icon={<Rocket size={28} />} tone="success" heading={t("complete.heading")}>
            <p className="onboarding__text">{t("complete.description")}</p>
            <div className="onboarding__actions">
              <button type="button" className="button button--primary" onClick={() => void finish()} autoFocus>
                {t("complete.button")}
              </button>
            </div>
          </Section>
        )}
      </div>
    </div>
  );
}

function Section({
  icon,
  heading,
  tone,
  children,
}: {
  icon: ReactNode;
  heading: string;
  tone?: "success";
  children: ReactNode;
}) {
  return (
    <section className="onboarding__section">
      <div className={`onboarding__icon${tone ? ` onboarding__icon--${tone}` : ""}`} aria-hidden="true">
        {icon}
      </div>
      <h1 className="onboarding__heading">{heading}</h1>
      {children}
    </section>
  );
}

function PermissionItem(props: { granted: boolean; icon: ReactNode; title: string; description: string }) {
  return (
    <li className={`onboarding__item onboarding__item--${props.granted ? "granted" : "pending"}`}>
      <span className="onboarding__item-icon">{props.granted ? <Check size={16} /> : props.icon}</span>
      <span>
        <strong>{props.title}</strong>
        <span className="onboarding__item-description">{props.description}</span>
      </span>
    </li>
  );
}

/** "Open Settings" and "Check Again" (disabled and spinning while a check runs). */
function SettingsButtons(props: {
  busy: boolean;
  openLabel: string;
  checkLabel: string;
  onOpen: () => void;
  onCheck: () => void;
}) {
  return (
    <div className="onboarding__actions">
      <button type="button" className="button" onClick={props.onOpen}>
        <SettingsIcon size={16} />
        {props.openLabel}
      </button>
      <button type="button" className="button button--primary" disabled={props.busy} onClick={props.onCheck}>
        <RefreshCw size={16} className={props.busy ? "onboarding__spin" : undefined} />
        {props.checkLabel}
      </button>
    </div>
  );
}

function Instructions({ heading, prefix }: { heading: string; prefix: string }) {
  const { t } = useTranslation("onboarding");
  return (
    <div className="onboarding__instructions">
      <h2>{heading}</h2>
      <ol>
        {[1, 2, 3, 4].map((n) => (
          <li key={n}>{t(`${prefix}.step${n}`)}</li>
        ))}
      </ol>
    </div>
  );
}
