import { useEffect, useRef, type ReactNode, type RefObject } from 'react';

// The open dialogs, innermost last. Only the innermost one may be used: everything else on
// the page is made inert, so neither Tab nor a click nor a screen reader reaches it.
const open: HTMLElement[] = [];
const madeInert = new Set<Element>();

function shutOutAllBut(top: HTMLElement | undefined): void {
  for (const el of madeInert) el.removeAttribute('inert');
  madeInert.clear();
  for (let node: HTMLElement | null = top ?? null; node && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement?.children ?? []) {
      if (sibling !== node && !sibling.hasAttribute('inert')) {
        sibling.setAttribute('inert', '');
        madeInert.add(sibling);
      }
    }
  }
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/**
 * A modal dialog over a dimmed layer. It takes the focus when it opens (`initialFocus`, else the
 * dialog itself, so that a stray Enter answers nothing), keeps Tab inside, makes the page behind
 * it inert and gives the focus back when it closes. Escape calls `onEscape` when there is one;
 * a dialog that needs an answer has none.
 */
export function Modal({
  labelledBy,
  onEscape,
  onBackdrop,
  initialFocus,
  overlayClassName,
  className,
  children,
}: {
  labelledBy: string;
  onEscape?(): void;
  onBackdrop?(): void;
  initialFocus?: RefObject<HTMLElement | null>;
  overlayClassName: string;
  className: string;
  children: ReactNode;
}) {
  const overlay = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const layer = overlay.current!;
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    open.push(layer);
    shutOutAllBut(layer);
    (initialFocus?.current ?? dialog.current)?.focus();
    return () => {
      open.splice(open.indexOf(layer), 1);
      const below = open.at(-1);
      shutOutAllBut(below);
      if (returnTo?.isConnected && !returnTo.closest('[inert]')) returnTo.focus();
      else below?.querySelector<HTMLElement>('[role=dialog]')?.focus();
    };
    // Once, when the dialog opens: the focus is placed and taken back a single time.
  }, []);

  function onKeyDown(event: React.KeyboardEvent) {
    if (event.key === 'Escape') {
      if (escape.current) {
        event.stopPropagation();
        escape.current();
      }
      return;
    }
    if (event.key !== 'Tab') return;
    const items = focusables(dialog.current!);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const at = document.activeElement;
    if (event.shiftKey && (at === first || at === dialog.current)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && at === last) {
      event.preventDefault();
      first.focus();
    }
  }

  return (
    <div ref={overlay} className={overlayClassName} onClick={onBackdrop} onKeyDown={onKeyDown}>
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={`${className} outline-none`}
        onClick={(e) => e.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
