// The companion over the workspace: it wanders, blinks, breathes, can be picked up and dropped
// (it falls and bounces), and wears its outfit and particle effect.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PixelSprite } from "./PixelSprite";
import { useBuddyStore } from "./buddyStore";
import { EFFECTS, FACES_LEFT, composeSprite, isSpecies, rarityFilter, stepParticles, type FrameName, type Particle } from "./sprites";
import "./companion.css";

export const CELL = 4;
export const SPRITE = 64;
export const MARGIN = 8;
export const WALK_SPEED = 60;
export const GRAVITY = 600;
export const BOUNCE_KEEP_Y = 0.35;
export const BOUNCE_KEEP_X = 0.8;
export const MIN_BOUNCE = 30;
export const CLICK_SLOP = 4;

type Motion = "idle" | "walking" | "dragging" | "falling";
const between = (low: number, high: number) => low + Math.random() * (high - low);

export function CompanionView() {
  const config = useBuddyStore((state) => state.config);
  const mood = useBuddyStore((state) => state.mood);
  const moodOverride = useBuddyStore((state) => state.moodOverride);
  const species = isSpecies(config.species) ? config.species : "blob";
  const shownMood = moodOverride ?? mood;
  const sleepy = shownMood === "sleepy";

  const [position, setPosition] = useState(() => ({ x: window.innerWidth - SPRITE - 16, y: window.innerHeight - SPRITE - 16 }));
  const [motion, setMotion] = useState<Motion>("idle");
  const [mirrored, setMirrored] = useState(false);
  const [blinking, setBlinking] = useState(false);
  const [walkStep, setWalkStep] = useState(false);
  const [hover, setHover] = useState(false);
  const [entrance, setEntrance] = useState(0);
  const pos = useRef(position);
  const motionRef = useRef<Motion>("idle");
  const target = useRef({ x: 0, y: 0 });
  const velocity = useRef({ x: 0, y: 0 });
  const press = useRef<{ x: number; y: number; dx: number; dy: number } | null>(null);

  const move = useCallback((next: { x: number; y: number }) => {
    pos.current = next;
    setPosition(next);
  }, []);
  const changeMotion = useCallback((next: Motion) => {
    motionRef.current = next;
    setMotion(next);
  }, []);

  // The animation loop: walking and falling.
  useEffect(() => {
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      const dt = Math.min(0.05, (now - last) / 1000);
      last = now;
      const current = pos.current;
      if (motionRef.current === "walking") {
        const dx = target.current.x - current.x;
        const dy = target.current.y - current.y;
        const distance = Math.hypot(dx, dy);
        if (distance < 2) changeMotion("idle");
        else {
          const step = Math.min(distance, WALK_SPEED * dt);
          move({ x: current.x + (dx / distance) * step, y: current.y + (dy / distance) * step });
        }
      } else if (motionRef.current === "falling") {
        const floor = window.innerHeight - SPRITE - MARGIN;
        const right = window.innerWidth - SPRITE - MARGIN;
        velocity.current.y += GRAVITY * dt;
        let x = current.x + velocity.current.x * dt;
        let y = current.y + velocity.current.y * dt;
        if (x < MARGIN || x > right) {
          x = Math.min(right, Math.max(MARGIN, x));
          velocity.current.x = -velocity.current.x * 0.5;
        }
        if (y >= floor) {
          y = floor;
          const bounce = velocity.current.y * BOUNCE_KEEP_Y;
          if (bounce < MIN_BOUNCE) changeMotion("idle");
          else {
            velocity.current.y = -bounce;
            velocity.current.x *= BOUNCE_KEEP_X;
          }
        }
        move({ x, y });
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [changeMotion, move]);

  // Wandering: a pause, then a walk to a random place.
  useEffect(() => {
    if (motion !== "idle" || sleepy) return;
    const timer = setTimeout(() => {
      const x = between(MARGIN, Math.max(MARGIN, window.innerWidth - SPRITE - MARGIN));
      const y = between(MARGIN, Math.max(MARGIN, window.innerHeight - SPRITE - MARGIN));
      target.current = { x, y };
      const goingRight = x > pos.current.x;
      setMirrored(goingRight === FACES_LEFT.has(species));
      changeMotion("walking");
    }, between(800, 2500));
    return () => clearTimeout(timer);
  }, [motion, sleepy, species, changeMotion]);

  useEffect(() => {
    if (sleepy && motionRef.current === "walking") changeMotion("idle");
  }, [sleepy, changeMotion]);

  // Blinking every 3-8 s, not while asleep.
  useEffect(() => {
    if (sleepy) return;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(() => {
        setBlinking(true);
        timer = setTimeout(() => {
          setBlinking(false);
          schedule();
        }, 150);
      }, between(3000, 8000));
    };
    schedule();
    return () => {
      clearTimeout(timer);
      setBlinking(false);
    };
  }, [sleepy]);

  useEffect(() => {
    if (motion !== "walking") return;
    const timer = setInterval(() => setWalkStep((step) => !step), 250);
    return () => clearInterval(timer);
  }, [motion]);

  const frame: FrameName = blinking
    ? "blink"
    : motion === "walking"
      ? walkStep
        ? "walk2"
        : "walk1"
      : shownMood === "happy"
        ? "happy"
        : shownMood === "sleepy"
          ? "sleep"
          : "idle";
  const pixels = useMemo(
    () => composeSprite(species, frame, config, mirrored),
    [species, frame, config, mirrored],
  );

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    press.current = { x: event.clientX, y: event.clientY, dx: event.clientX - pos.current.x, dy: event.clientY - pos.current.y };
    changeMotion("dragging");
  };
  const onPointerMove = (event: React.PointerEvent) => {
    if (!press.current || motionRef.current !== "dragging") return;
    const x = Math.min(window.innerWidth - SPRITE - MARGIN, Math.max(MARGIN, event.clientX - press.current.dx));
    const y = Math.min(window.innerHeight - SPRITE - MARGIN, Math.max(MARGIN, event.clientY - press.current.dy));
    move({ x, y });
  };
  const onPointerUp = (event: React.PointerEvent) => {
    if (!press.current) return;
    const moved = Math.hypot(event.clientX - press.current.x, event.clientY - press.current.y);
    press.current = null;
    if (moved <= CLICK_SLOP) useBuddyStore.getState().triggerHappy();
    velocity.current = { x: 0, y: 0 };
    changeMotion("falling");
    setEntrance((count) => count + 1);
  };

  const animation =
    motion === "dragging" || motion === "falling"
      ? ""
      : shownMood === "happy"
        ? "companion--bounce"
        : motion === "walking"
          ? "companion--walk"
          : sleepy
            ? "companion--sleep"
            : "companion--breathe";

  return (
    <div
      className="companion"
      data-testid="companion"
      data-mood={shownMood}
      data-frame={frame}
      style={{ left: position.x, top: position.y }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
    >
      {hover && motion !== "dragging" && (
        <div className="companion__tag">
          {config.name} <span className="companion__species">{species}</span>
        </div>
      )}
      <div key={entrance} className="companion__entrance">
        <div className={`companion__body ${animation}`}>
          <PixelSprite pixels={pixels} cell={CELL} filter={rarityFilter(config.rarity, config.shiny)} label={config.name} />
        </div>
      </div>
      {config.effect !== "none" && EFFECTS[config.effect] && <CompanionEffects effect={config.effect} />}
    </div>
  );
}

let particleIds = 0;

export function CompanionEffects({ effect }: { effect: string }) {
  const spec = EFFECTS[effect]!;
  const [particles, setParticles] = useState<Particle[]>([]);
  useEffect(() => {
    let frame = 0;
    let count = 0;
    let lastSpawn = 0;
    let current: Particle[] = [];
    const tick = (now: number) => {
      count += 1;
      current = stepParticles(current, spec, count);
      if (now - lastSpawn >= 50 && current.length < spec.max && Math.random() < 0.3) {
        lastSpawn = now;
        current = [
          ...current,
          {
            id: (particleIds += 1),
            x: SPRITE / 2 + between(-spec.spread / 2, spec.spread / 2),
            y: SPRITE / 2 + between(-spec.spread * 0.3, spec.spread * 0.3),
            char: spec.chars[Math.floor(Math.random() * spec.chars.length)]!,
            colour: spec.colours[Math.floor(Math.random() * spec.colours.length)]!,
            opacity: between(0.8, 1),
            scale: between(0.6, 1),
          },
        ];
      }
      setParticles(current);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [spec]);
  return (
    <div className="companion__effects" aria-hidden>
      {particles.map((particle) => (
        <span
          key={particle.id}
          className="companion__particle"
          style={{
            left: particle.x,
            top: particle.y,
            opacity: particle.opacity,
            color: particle.colour,
            fontSize: 10 * particle.scale,
            textShadow: `0 0 4px ${particle.colour}`,
          }}
        >
          {particle.char}
        </span>
      ))}
    </div>
  );
}
