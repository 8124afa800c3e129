import { createContext, useContext, type ReactNode } from 'react';
import type { Bridge } from './bridge/bridge';
import type { Backend } from './backend';

/** What the screens need from outside the page; tests hand in their own. */
export interface Services {
  bridge: Bridge;
  backend: Backend;
  signIn(email: string, password: string): Promise<string | null>;
  /** The e-mail address of the last successful sign-in here, or "". */
  lastEmail(): string;
  accessToken(): Promise<string | null>;
  apiUrl: string;
  webUrl: string;
  userAgent: string;
  chime(): void;
}

const ServicesContext = createContext<Services | null>(null);

export function ServicesProvider({ services, children }: { services: Services; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('ServicesProvider is missing');
  return services;
}
